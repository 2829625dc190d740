#include "base/strict_json.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace base {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document like nlohmann's own DOM parser, and refuses a key repeated within one object.
class StrictSax final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!put(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& value) override {
    if (!keys_.back().insert(value).second) return fail_with(fmt::format("duplicate key \"{}\"", value));
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return put(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  // Places a new value under the innermost open container (or as the root) and opens it when it is one.
  bool put(Json value) {
    Json* placed = nullptr;
    if (stack_.empty()) {
      root = std::move(value);
      placed = &root;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
      placed = &stack_.back()->back();
    } else {
      placed = &(*stack_.back())[pending_key_];
      *placed = std::move(value);
    }
    if (placed->is_structured()) stack_.push_back(placed);
    return true;
  }
  bool fail_with(std::string message) {
    error = std::move(message);
    return false;
  }

  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
};

}  // namespace

std::expected<Json, Error> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON text");
  // The reader takes a NUL byte for the end of its input and would pass a value followed by one and
  // anything after it; JSON text never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the JSON text");
  StrictSax sax;
  // strict=true: anything after the value other than white space is an error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return std::move(sax.root);
}

}  // namespace base
