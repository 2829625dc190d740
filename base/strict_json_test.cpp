/*
 * Tests parse_strict_json from both sides: one accepted document whose member order, number kinds,
 * nested null and escaped string are checked; a list of inputs that must all be refused; and the
 * same key repeated in separate objects, which must be accepted.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StrictJson, AcceptsOneValueAndKeepsOrderAndKinds) {
  auto value = parse_strict_json(" {\"b\": 1, \"a\": [1.0, -2, {\"c\": null}], \"d\": \"\\u00e9\"}\n");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->begin().key(), "b");
  EXPECT_TRUE((*value)["b"].is_number_integer());
  EXPECT_TRUE((*value)["a"][0].is_number_float());
  EXPECT_TRUE((*value)["a"][2]["c"].is_null());
  EXPECT_EQ((*value)["d"], "\xC3\xA9");
}

TEST(StrictJson, RefusesWhatALenientReaderWouldTake) {
  for (const char* text : {"", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{\"a\":1,\"a\":2}", "{\"o\":{\"a\":1,\"a\":1}}",
                           "[1,]", "{'a':1}", "\"\xFF\"", "NaN", "01"}) {
    EXPECT_FALSE(parse_strict_json(text)) << text;
  }
  using namespace std::string_view_literals;
  // These inputs are built as string_view literals so that the view's size reaches past the NUL;
  // as a plain const char* they would end at it and read as the valid "{}".
  for (const auto text : {"{}\0x"sv, "{}\0"sv}) EXPECT_FALSE(parse_strict_json(text)) << text.size();
}

TEST(StrictJson, SameKeyInSeparateObjectsIsFine) {
  // "a" appears once in each of three sibling objects, and once in an object nested under "x"
  // beside an outer "a"; each object checks its keys on its own, so none of these counts as a
  // repeat.
  auto value = parse_strict_json("[{\"a\":1},{\"a\":2},{\"x\":{\"a\":3},\"a\":4}]");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ((*value)[2]["a"], 4);
}

}  // namespace
}  // namespace base
