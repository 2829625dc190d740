/*
 * Runs verify_launcher_manifest through the dispatcher with a manifest whose fields and signed
 * copy agree but whose signature is empty, so each case shows which stage rejects it.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "launcher/core/dispatcher.hpp"
#include "tests/support/dispatch_call.hpp"

namespace launcher::core {
namespace {

nlohmann::json unsigned_manifest() {
  // ordered_json keeps the fields in this order, so the dump below is a fixed byte string.
  const nlohmann::ordered_json fields = {{"version", "0.3.0"},
                                         {"channel", "stable"},
                                         {"platform", "linux-x86_64"},
                                         {"mandatory", true},
                                         {"notes", ""},
                                         {"artifactPath", "/launcher/Fennravel/updates/setup.exe"},
                                         {"size", 10},
                                         {"sha256", std::string(64, '0')},
                                         {"publishedAt", ""},
                                         {"minimumVersion", "0.1.0"}};
  // The manifest is a re-parse of that same dump, so its fields match the signed copy exactly.
  nlohmann::json manifest = nlohmann::json::parse(fields.dump());
  manifest["schemaVersion"] = 1;
  manifest["canonicalization"] = "launcher-manifest-v1";
  manifest["signatureAlgorithm"] = "rsa-sha256-pkcs1";
  // The payload is the base64 of the same dumped bytes. The empty signature is what the check has
  // to reject.
  manifest["signedPayload"] = base::base64_encode(base::as_bytes(fields.dump()));
  manifest["signature"] = "";
  return manifest;
}

TEST(UpdateCommands, VerifyReadsItsArgumentAndAnswersWithTheCheckMessage) {
  App app;
  using test_support::call_command;
  // The fields and the signed copy pass, and the key this build carries loads: only the signature fails.
  const auto unsigned_answer = call_command(app, "verify_launcher_manifest", {{"manifest", unsigned_manifest()}});
  EXPECT_FALSE(unsigned_answer.ok);
  EXPECT_EQ(unsigned_answer.value, "Launcher manifest 签名校验失败。");

  // With no `manifest` at all, the error comes from reading the argument, before any parsing.
  EXPECT_EQ(call_command(app, "verify_launcher_manifest", {}).value,
            "invalid args `manifest` for command `verify_launcher_manifest`: missing required value");
  auto mistyped = unsigned_manifest();
  // A string size fails at parsing, so the answer is an argument error, not the signature message.
  // The range in the message runs up to the largest 64-bit unsigned value.
  mistyped["size"] = "10";
  const auto answer = call_command(app, "verify_launcher_manifest", {{"manifest", mistyped}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "invalid args `manifest` for command `verify_launcher_manifest`: invalid type for field "
                          "`size`: a string, expected an integer from 0 to 18446744073709551615");
}

}  // namespace
}  // namespace launcher::core
