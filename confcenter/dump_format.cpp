/*
 * Converts the cached configuration to and from MessagePack as a map of maps of strings. Encoding
 * goes through a JSON value; decoding feeds parser events to a DumpReader, which fills the content
 * directly and tracks its nesting depth. Input of another shape, damaged input and trailing bytes
 * all give nullopt, never partial content.
 */
#include "confcenter/dump_format.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

namespace confcenter {
namespace {

using nlohmann::json;

// Builds the content from the parser's events. Any event outside the layout
// stops the parse at once; refusing a third level of nesting at its start
// keeps the parser's recursion two levels deep.
class DumpReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DumpReader(DumpContent& out) : out_(out) {}

  bool complete() const { return started_ && depth_ == 0; }

  // The outer map brings the depth to 1 and an inner map to 2; a third level makes it 3 and ends
  // the parse.
  bool start_object(std::size_t) {
    if (depth_ == 0 && started_) return false;
    started_ = true;
    return ++depth_ <= 2;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool key(string_t& k) {
    if (depth_ == 1) {
      // Creating the entry here keeps a name whose inner map is empty. std::map elements do not
      // move, so the pointer survives later insertions; a repeated name continues the same inner
      // map.
      pairs_ = &out_[k];
    } else {
      key_ = std::move(k);
    }
    return true;
  }
  bool string(string_t& v) {
    // A string directly under the outer map, as in {"a": "x"}, arrives at depth 1 and is refused.
    if (depth_ != 2) return false;
    pairs_->insert_or_assign(std::move(key_), std::move(v));
    return true;
  }

  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(number_integer_t) { return false; }
  bool number_unsigned(number_unsigned_t) { return false; }
  bool number_float(number_float_t, const string_t&) { return false; }
  bool binary(binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  DumpContent& out_;
  std::map<std::string, std::string>* pairs_ = nullptr;
  std::string key_;
  int depth_ = 0;
  bool started_ = false;
};

}  // namespace

std::string EncodeDump(const DumpContent& content) {
  const std::vector<std::uint8_t> bytes = json::to_msgpack(json(content));
  return std::string(bytes.begin(), bytes.end());
}

std::optional<DumpContent> DecodeDump(std::string_view bytes) {
  DumpContent content;
  DumpReader reader(content);
  try {
    if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::msgpack, true)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!reader.complete()) return std::nullopt;
  return content;
}

}  // namespace confcenter
