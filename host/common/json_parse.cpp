#include "json_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace orvani {

namespace {

using nlohmann::json;

// Builds the value from the reader's events with a stack of open containers, so a deeply
// nested text costs no recursion. Returning false stops the reader; the caller then
// hands the text to the general parser.
class Builder {
 public:
  json root;

  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  // Numbers come as their text (kParseNumbersAsStringsFlag) and are read the way the
  // general parser reads them: a whole number as signed when it has a minus, unsigned
  // otherwise, a floating one when it has a fraction or exponent or does not fit.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const char* end = s + n;
    const bool whole = std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
    if (whole && *s == '-') {
      json::number_integer_t v = 0;
      if (auto r = std::from_chars(s, end, v); r.ec == std::errc() && r.ptr == end) return put(v);
    } else if (whole) {
      json::number_unsigned_t v = 0;
      if (auto r = std::from_chars(s, end, v); r.ec == std::errc() && r.ptr == end) return put(v);
    }
    // Out of range (an overflow to infinity, say) is left to the general parser.
    json::number_float_t d = 0;
    auto r = std::from_chars(s, end, d);
    return r.ec == std::errc() && r.ptr == end && put(d);
  }
  // The reader's typed number events: never sent while numbers come as text.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool String(const char* s, rapidjson::SizeType n, bool) { return plainUtf8(s, n) && put(json::string_t(s, n)); }
  bool StartObject() { return open(json::object()); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!plainUtf8(s, n)) return false;
    key_.assign(s, n);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }
  bool StartArray() { return open(json::array()); }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }

 private:
  std::vector<json*> open_;
  std::string key_;

  // The input's bytes are checked as UTF-8 by the reader, but a lone low surrogate
  // escape (\udc00) comes out encoded as one; the general parser refuses it.
  static bool plainUtf8(const char* s, std::size_t n) {
    for (const void* p = std::memchr(s, 0xED, n); p != nullptr;) {
      const auto* at = static_cast<const unsigned char*>(p);
      const std::size_t i = static_cast<std::size_t>(at - reinterpret_cast<const unsigned char*>(s));
      if (i + 1 < n && at[1] >= 0xA0) return false;
      p = std::memchr(s + i + 1, 0xED, n - i - 1);
    }
    return true;
  }

  json* place(json&& v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    // A repeated key keeps its last value, as the general parser does.
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  // An array element's address is kept while it is open; later pushes go into the open
  // container itself, never into its parent, so the address stays valid.
  bool open(json&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
};

constexpr unsigned kFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

}  // namespace

json parseJson(std::string_view text) {
  // Both readers end the text at a NUL byte.
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  Builder builder;
  if (!reader.Parse<kFlags>(stream, builder).IsError()) return std::move(builder.root);
  return json::parse(text);
}

}  // namespace orvani
