/*
 * Checks that the program's JSON reader and the general parser treat the same text alike, whether
 * it is valid or not. The texts come from three sources: a hand-picked table, random edits of two
 * sample messages, and one large message built from rows. Each goes through parseDifference, and
 * the tests expect it to report nothing. The large message is also compared with the value it was
 * built from.
 */
#include "common/json_parse.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_parse_check.hpp"

using nlohmann::json;
using orvani::parseJson;
using orvani::checks::parseDifference;

// The texts where two JSON readers part ways most often: numbers at the edges of their
// types, escapes and surrogates, bytes that are not UTF-8, a NUL, a byte-order mark,
// repeated keys, trailing text.
TEST(JsonParse, ReadsEveryTextAsTheGeneralParser) {
  // clang-format off
  const std::string cases[] = {
      R"({"id":1,"cmd":"plugin:sql|execute","args":{"values":["a\"b\\c",null,true,false,-1,1,1.5]}})",
      " \t\r\n[ 1 , 2 ]\n",
      "0", "-0", "-0.0", "0.0", "1e2", "1E+2", "1e-2", "0.1", "123.456e-7", "2.2250738585072011e-308",
      "4294967295", "4294967296", "-2147483648", "-2147483649",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "9223372036854775808", "123456789012345678901234567890", "1e400", "-1e400", "1e-400",
      "0.30000000000000004", "9007199254740993", "1.7976931348623157e308",
      "01", "1.", ".5", "+1", "-", "1e", "NaN", "Infinity", "-Infinity",
      R"("\u00e9")", R"("\ud83d\ude00")", R"("\udc00")", R"("\ud800")", R"("\ud800x")", R"("\ud800\u0041")",
      R"("\u0000")", R"("\/\b\f\n\r\t")", R"("\x")", R"("\u12")", "\"open",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"",
      "\"\x01\"", "\"\x7F\"", "{\"\xC3\":1}", R"({"\udc00":1})",
      "", " ", "[1,]", R"({"a":1,})", R"({"a" 1})", "[1] x", "[1][2]", "\xEF\xBB\xBF[1]", "[\xEF\xBB\xBF]",
      R"({"a":1,"a":2})", R"({"a":{"b":1},"a":[2]})", std::string("[1]\0", 4), std::string("{\"a\":1}\0x", 9),
      std::string("\"a\0b\"", 5), "true", "null", "tru", "[[[]],{}]", "/* c */ 1", "[1 // c\n]",
      std::string(10000, '[') + std::string(10000, ']'), std::string(10000, '[') + std::string(9999, ']'),
  };
  // clang-format on
  for (const auto& text : cases)
    EXPECT_EQ(parseDifference(text), "") << "text: " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Texts a few edits away from real messages, as a fuzzer would make them, read alike.
TEST(JsonParse, EditedMessagesReadAsTheGeneralParser) {
  const std::string seeds[] = {
      R"({"id":7,"cmd":"plugin:sql|select","args":{"db":"sqlite:orvani.db","query":"SELECT 1","values":[1,-2,3.5e1,"x",null]}})",
      R"([["6f9619ff-8b86-d011-b42d-00cf4fc964ff","Panadol \u00e9 500mg",12000,true],{"k":"\ud83d\ude00"}])",
  };
  // Mixes structural characters, parts of numbers and escapes, and single bytes. \xC3 followed by
  // \xA9 is a valid character, but either alone is not UTF-8; \xED\xA0 starts an encoded
  // surrogate, and \xF4\x90 a code point above U+10FFFF. The NUL is built with a length because a
  // "\0" literal would convert to an empty string.
  const std::string alphabet[] = {"\"",
                                  "\\",
                                  "u",
                                  "d",
                                  "c",
                                  "8",
                                  "0",
                                  "-",
                                  ".",
                                  "e",
                                  "E",
                                  "+",
                                  "[",
                                  "]",
                                  "{",
                                  "}",
                                  ",",
                                  ":",
                                  " ",
                                  "\n",
                                  "1",
                                  "9",
                                  "\xC3",
                                  "\xA9",
                                  "\xED",
                                  "\xA0",
                                  "\xF4",
                                  "\x90",
                                  "\x01",
                                  std::string(1, '\0'),
                                  "\xEF\xBB\xBF",
                                  "true",
                                  "null"};
  // A fixed seed gives the same texts on every run, so a failure can be repeated. The standard
  // fixes the output of mt19937 but not that of its distributions, and the code below takes plain
  // remainders.
  std::mt19937 random(20261216);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append. In that case the erase
      // and replace branches leave the text as it is.
      const std::size_t at = random() % (text.size() + 1);
      const std::string& piece = alphabet[random() % std::size(alphabet)];
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          // Removes one to three bytes; erase stops at the end of the text when fewer remain.
          // Bytes are counted, not characters, so an escape may be cut in half.
          if (at < text.size()) text.erase(at, 1 + random() % 3);
          break;
        default:
          // Exchanges one byte for a whole piece, so the text can grow, for instance by three
          // bytes with "true".
          if (at < text.size()) text.replace(at, 1, piece);
          break;
      }
    }
    const std::string diff = parseDifference(text);
    // Stops at the first difference instead of reporting thousands. The edited text may not be
    // valid UTF-8, and dump would throw on it by default; the replace handler prints a substitute
    // character instead.
    ASSERT_EQ(diff, "") << "text: " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// The message that made the fast reader worth having: a group of catalog rows as one JSON
// text inside the values of a statement, every quote of it escaped.
TEST(JsonParse, ReadsAGroupOfRowsWhole) {
  json rows = json::array();
  for (int i = 0; i < 2000; ++i) {
    // Six values in braces make an array, so each row is a list of columns mixing strings, a
    // number, a boolean, a null and a fraction.
    rows.push_back(
        {"id-" + std::to_string(i), "Amoxil \"forte\" 250mg/5ml \u00e9", i * 1000, i % 2 == 0, nullptr, 0.5 * i});
  }
  // The rows are dumped to text first and then stored as one string, so they are escaped twice. A
  // quote in a name is \" in the dumped rows and \\\" in the finished message.
  const json message = {{"id", 3},
                        {"cmd", "plugin:sql|execute"},
                        {"args", {{"query", "INSERT ..."}, {"values", json::array({rows.dump()})}}}};
  const std::string text = message.dump();
  EXPECT_EQ(parseDifference(text), "");
  // Agreement alone would not show a mistake that both readers share. Here the string read back
  // must equal the original rows text byte for byte.
  EXPECT_EQ(parseJson(text)["args"]["values"][0].get<std::string>(), rows.dump());
}
