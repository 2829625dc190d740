// The launcher's pages served in a real web view under the test display: the embedded pages run under their
// policy, and the policy refuses inline code that it does not name.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/embedded_pages.hpp"
#include "launcher/services/device_key.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace launcher::core {
namespace {

using CommandAnswer = std::function<nlohmann::json(const std::string& name, const nlohmann::json& args)>;

// Shows the page entry of `pages` in a main window and returns what `script` resolved with, parsed.
// Commands resolve with what `answer` gives (null without one) and are recorded in `commands` as {name, args}.
nlohmann::json run_page(shell::PageHandler pages, const std::string& script, nlohmann::json* commands = nullptr,
                        CommandAnswer answer = nullptr) {
  // Set before the shell runs so it takes effect for this run; it is never unset, so later tests
  // in the process keep it.
  setenv("LAUNCHER_HARDWARE_ACCELERATION", "never", 1);
  // The web data folder goes under this temporary home, so each call starts with fresh web data.
  test_support::TempHome home;
  shell::Application app;
  std::string result;
  // After 60 seconds the loop exits with 2, so a page that never resolves fails the status check
  // below instead of hanging the suite; the probe script's 50-second deadline stays under this
  // limit.
  app.set_setup_hook([](shell::Application& self) -> std::expected<void, std::string> {
    g_timeout_add_seconds(
        60, [](gpointer data) { static_cast<shell::Application*>(data)->exit(2); return G_SOURCE_REMOVE; }, &self);
    return {};
  });
  // Every call is resolved, including names the test does not know, and the handler returns true
  // for each one.
  app.set_command_handler([commands, answer](shell::Call& call) {
    if (commands != nullptr) commands->push_back({{"name", call.name}, {"args", call.args}});
    call.responder.resolve(answer ? answer(call.name, call.args) : nlohmann::json());
    return true;
  });
  // The script's result is the only thing that ends the loop with 0; `result` and `app` are
  // captured by reference and outlive the run.
  app.set_after_load_script(script, [&](std::string text) {
    result = std::move(text);
    app.exit(0);
  });
  shell::AppOptions spec;
  spec.identifier = "page-assets-test";
  spec.web_data_dir = home.home() / "web";
  // The window and page settings come from the launcher's own configuration, so the login-shaped
  // viewport checked below is the one the launcher ships.
  spec.main_window = build_configuration().main_window;
  spec.page_settings = build_configuration().page_settings;
  spec.pages = std::move(pages);
  EXPECT_EQ(app.run(std::move(spec)), 0) << "timed out or no display";
  // Parsing without exceptions means an empty result after a timeout yields a non-object, and the
  // next check reports the raw text.
  auto out = nlohmann::json::parse(result, nullptr, false);
  EXPECT_TRUE(out.is_object()) << result;
  return out;
}

// The probe waits for the login frame and records drag regions. It then injects an inline script
// and calls eval, both of which the policy should refuse, and waits 100 ms for the violation
// events. Next it fills the form through the native value setter plus an input event, so the
// page's input handling sees the change. Finally it submits and waits for the workspace title.
constexpr const char* kProbeEmbeddedPages = R"JS(
// Within the run's own limit of a minute: a machine loaded by other tests can take many seconds.
const deadline = Date.now() + 50000;
const until = async (test) => { while (!test() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20)); };
await until(() => document.querySelector(".login-frame"));
const region = (element) => element ? getComputedStyle(element).getPropertyValue("--app-region").trim() : null;
const out = {
  title: document.title,
  rendered: document.querySelector(".login-frame") !== null,
  loginRegion: region(document.querySelector(".login-frame")),
  loginButtonRegion: region(document.querySelector(".login-frame button")),
  viewport: [window.innerWidth, window.innerHeight],
};
const refused = [];
document.addEventListener("securitypolicyviolation", (e) => refused.push(e.effectiveDirective));
const inline = document.createElement("script");
inline.textContent = "window.injectedRan = true;";
document.body.append(inline);
try { out.eval = String(eval("1 + 1")); } catch (e) { out.eval = e.name; }
await new Promise((r) => setTimeout(r, 100));
out.injectedRan = window.injectedRan === true;

// The login form reaches the platform (the simulator, through the page policy) and the launcher through the
// native bridge.
const submit = () => document.querySelector(".login-form button[type=submit]");
await until(() => submit() && !submit().disabled);
const type = (name, value) => {
  const input = document.querySelector(`.login-form input[name=${name}]`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
type("account", "teacher01");
type("password", "demo-pass-2024");
await new Promise((r) => setTimeout(r, 0));
submit().click();
const titleText = () => document.querySelector(".title-bar__title")?.textContent;
await until(() => titleText() === "工作台");
await new Promise((r) => setTimeout(r, 100));
out.workspaceTitle = titleText();
out.barRegion = region(document.querySelector(".title-bar"));
out.titleRegion = region(document.querySelector(".title-bar__title"));
out.buttonRegion = region(document.querySelector(".title-bar button"));
out.windowButtons = [...document.querySelectorAll(".title-bar__buttons button")].map((b) => b.getAttribute("aria-label"));
// The theme follows the root attribute the pages set before their first render.
out.theme = document.documentElement.dataset.theme;
out.refused = refused;
return out;
)JS";

// The pages talk to a simulated platform loaded with the demo catalog, while the device key behind
// the two key commands lives in an in-memory secret store.
TEST(ServedPages, EmbeddedPagesRunUnderTheirPolicyAndReachTheLauncher) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  // The pages and their policy take the simulator's address (test builds).
  setenv("LAUNCHER_TEST_AUTHORITY_URL", sim.base_url().c_str(), 1);
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  const services::DeviceKey key({std::make_shared<services::SecretKeyStore>(secrets)});
  nlohmann::json commands = nlohmann::json::array();
  // Only the public key and proof signing commands get answers; every other command resolves with
  // null, and `.value()` throws if a key operation fails.
  const auto out = run_page(build_configuration().pages, kProbeEmbeddedPages, &commands,
                            [&key](const std::string& name, const nlohmann::json& args) -> nlohmann::json {
                              if (name == "get_device_public_key") return key.public_key_text().value();
                              if (name == "sign_device_proof") return key.sign(args["payload"].get<std::string>()).value();
                              return nullptr;
                            });
  // Cleared so later tests in the process do not see the simulator's address.
  unsetenv("LAUNCHER_TEST_AUTHORITY_URL");
  EXPECT_EQ(out["title"], kMainWindowTitle);
  EXPECT_EQ(out["rendered"], true);
  EXPECT_EQ(out["loginRegion"], "drag");
  EXPECT_EQ(out["loginButtonRegion"], "no-drag");
  EXPECT_EQ(out["barRegion"], "drag");
  EXPECT_EQ(out["titleRegion"], "drag");
  EXPECT_EQ(out["buttonRegion"], "no-drag");
  EXPECT_EQ(out["theme"], "light");
  // 360 by 480 is the login shape the main window starts in.
  EXPECT_EQ(out["viewport"], nlohmann::json::array({360, 480}));
  EXPECT_EQ(out["injectedRan"], false);
  EXPECT_EQ(out["eval"], "EvalError");
  // The injected element and the eval, each refused under script-src (the element as script-src-elem).
  ASSERT_EQ(out["refused"].size(), 2u) << out["refused"];
  for (const auto& directive : out["refused"]) EXPECT_TRUE(directive.get<std::string>().starts_with("script-src"));

  EXPECT_EQ(out["workspaceTitle"], "工作台");
  EXPECT_EQ(out["windowButtons"], nlohmann::json::array({"最小化", "最大化", "关闭窗口"}));
  // The window starts in the login shape, so the login frame needs no transition; the credential goes
  // before the bootstrap; the exchange carries the device key; the launcher learns of the session before
  // the window grows.
  nlohmann::json sign_in = nlohmann::json::array();
  // Keeps only the four command names of the sign-in sequence, so other commands the pages send do
  // not affect the order checked.
  for (const auto& command : commands) {
    const auto name = command["name"].get<std::string>();
    if (name == "set_runtime_auth_state" || name == "delete_refresh_token" || name == "get_device_public_key" ||
        name == "transition_to_main") {
      sign_in.push_back(command);
    }
  }
  // Five in order: signed out with no token, the old refresh token deleted, the public key fetched
  // for the exchange, signed in with a non-empty token, then the transition.
  ASSERT_EQ(sign_in.size(), 5u) << commands;
  EXPECT_EQ(sign_in[0], nlohmann::json::parse(R"({"name": "set_runtime_auth_state", "args": {"authenticated": false, "accessToken": null}})"));
  EXPECT_EQ(sign_in[1]["name"], "delete_refresh_token");
  EXPECT_EQ(sign_in[2]["name"], "get_device_public_key");
  EXPECT_EQ(sign_in[3]["name"], "set_runtime_auth_state");
  EXPECT_EQ(sign_in[3]["args"]["authenticated"], true);
  EXPECT_FALSE(sign_in[3]["args"]["accessToken"].get<std::string>().empty());
  EXPECT_EQ(sign_in[4], nlohmann::json::parse(R"({"name": "transition_to_main", "args": {"reducedMotion": false}})"));
  std::size_t exchanged = 0;
  // Each successful POST adds 1 through the bool-to-integer sum; exactly one exchange must reach
  // the simulator.
  for (const auto& request : sim.requests_to("/v1/auth/exchange")) exchanged += request.method == "POST" && request.status == 200;
  EXPECT_EQ(exchanged, 1u);
}

// Compresses at default quality into a buffer sized by the encoder's worst-case bound, then trims
// it to the size the encoder wrote back.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The quoted 'sha256-' source form that the policy lists, 53 characters for a 32-byte digest.
std::string hash_source(std::string_view code) { return "'sha256-" + base::base64_encode(base::sha256(code)) + "'"; }

TEST(ServedPages, PolicyRefusesInlineCodeItDoesNotName) {
  const std::string hashed = "window.hashedRan = true;";
  // The fixture holds one of each kind of inline code: an unnamed script, a script with the nonce
  // placeholder, a script whose hash is listed, an inline style and an inline event handler; the
  // test expects only the nonce and hashed scripts to run.
  const std::string page = R"(<!doctype html><html><head><title>fixture</title>
<script src="/app.js"></script>
<script>window.inlineRan = true;</script>
<script nonce="__LAUNCHER_NONCE__">window.nonceRan = true;</script>
<script>)" + hashed + R"(</script>
<style>body { --inline-style: on; }</style>
</head><body><div onclick="window.handlerRan = true"></div></body></html>)";
  const std::string bundle = "window.bundleRan = true;";
  const std::string page_stored = brotli(page), bundle_stored = brotli(bundle);
  const std::string hashed_source = hash_source(hashed);
  // Only the hashed script's text is listed for the page; the table's script_hash names the
  // external bundle.
  const std::string_view inline_hashes[] = {hashed_source};
  const std::string bundle_hash = hash_source(bundle);
  // Each asset holds its key, its stored compressed bytes and its decoded size; the page also
  // carries the inline hash list.
  const shell::PageAsset assets[] = {{"/index.html", page_stored, page.size(), inline_hashes, {}},
                              {"/app.js", bundle_stored, bundle.size(), {}, {}}};
  const shell::PageAssetTable table{assets, bundle_hash};
  // The same policy construction the launcher uses, built from its own hosts.
  const auto policy = content_security_policy(build_policy_hosts());

  // Every path goes through serve_page_request, so the "/app.js" that the page loads comes from
  // this table as well.
  const auto out = run_page([&](std::string_view path) { return shell::serve_page_request(table, policy, path); },
                            R"JS(
document.querySelector("div").click();
return {
  bundle: window.bundleRan === true,
  nonce: window.nonceRan === true,
  hashed: window.hashedRan === true,
  inline: window.inlineRan === true,
  handler: window.handlerRan === true,
  style: getComputedStyle(document.body).getPropertyValue("--inline-style").trim(),
};
)JS");
  // The external bundle, the nonce script and the hashed script run.
  EXPECT_EQ(out["bundle"], true);
  EXPECT_EQ(out["nonce"], true);
  EXPECT_EQ(out["hashed"], true);
  // Unnamed inline code is refused: the plain script, the handler attribute and the inline style,
  // whose custom property therefore reads empty.
  EXPECT_EQ(out["inline"], false);
  EXPECT_EQ(out["handler"], false);
  EXPECT_EQ(out["style"], "");
}

}  // namespace
}  // namespace launcher::core
