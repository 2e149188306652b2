// The report's JSON writer: every name stays a valid JSON string, whatever
// bytes it holds, and the document's structure comes out as written.
#include <gtest/gtest.h>

#include <string>

#include "JsonWriter.h"

using telvan::frontend::JsonWriter;

namespace {

// Checks the report's JSON writer in two ways: a parameterized table feeds each name to
// JsonWriter::Quoted and compares the output with the expected JSON text, and ValidJsonString then
// checks the same output against JSON's string rules independently of the table. The table covers
// escapes, control bytes, valid UTF-8 of each length and malformed bytes. A second test builds one
// nested document through the chained Begin/Key/value/End calls and compares the whole indented
// text.
struct QuotedCase {
    const char* name;
    std::string text;
    std::string json;
};

class JsonQuoting : public ::testing::TestWithParam<QuotedCase> {};

// A JSON string holds no raw control character and no byte outside valid
// UTF-8; checked on its own so a wrong expectation in the table cannot hide it.
bool ValidJsonString(const std::string& quoted) {
    // The quoted form must be at least two bytes, opening and closing with a quote; an empty name
    // gives exactly "".
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    // Scans only the bytes between the quotes, advancing by one escape or one whole UTF-8 sequence
    // per step.
    for (std::size_t i = 1; i + 1 < quoted.size();) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c < 0x20) return false;
        if (c == '"') return false;  // an unescaped quote ends the string early
        if (c == '\\') {
            const char next = quoted[i + 1];
            if (std::string("\"\\/bfnrtu").find(next) == std::string::npos) return false;
            i += next == 'u' ? 6 : 2;
            continue;
        }
        // The lead byte gives the sequence length: 0xC3 masks to 0xC0 for 2, 0xE6 for 3, 0xF0 for
        // 4; a lone continuation byte such as 0xA9 gives 0 and fails.
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The sequence has to end before the closing quote.
        if (length == 0 || i + length > quoted.size() - 1) return false;
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte must have the 10xxxxxx form.
            if ((static_cast<unsigned char>(quoted[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

TEST_P(JsonQuoting, EscapesWhatJsonRequires) {
    const auto& c = GetParam();
    const std::string quoted = JsonWriter::Quoted(c.text);
    EXPECT_EQ(quoted, c.json);
    EXPECT_TRUE(ValidJsonString(quoted)) << quoted;
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonQuoting,
    ::testing::Values(
        QuotedCase{"plain", "front.kel", "\"front.kel\""},
        QuotedCase{"quotes", "say \"cheese\".kel", "\"say \\\"cheese\\\".kel\""},
        QuotedCase{"backslash", "C:\\exports\\a.kel", "\"C:\\\\exports\\\\a.kel\""},
        QuotedCase{"line_breaks_and_tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        QuotedCase{"other_controls", std::string("a\x01" "b\x1f" "c\x7f", 6), "\"a\\u0001b\\u001fc\\u007f\""},
        QuotedCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        QuotedCase{"two_byte_utf8", "caf\xC3\xA9.kel", "\"caf\xC3\xA9.kel\""},
        QuotedCase{"three_byte_utf8", "\xE6\x9D\xB1\xE4\xBA\xAC.rvf", "\"\xE6\x9D\xB1\xE4\xBA\xAC.rvf\""},
        QuotedCase{"four_byte_utf8", "\xF0\x9F\x93\xB9.vk", "\"\xF0\x9F\x93\xB9.vk\""},
        QuotedCase{"latin1_byte", "caf\xE9.kel", "\"caf\xEF\xBF\xBD.kel\""},
        QuotedCase{"cut_sequence_at_end", "a\xE6\x9D", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"overlong_slash", "a\xC0\xAF", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"empty", "", "\"\""}),
    [](const ::testing::TestParamInfo<QuotedCase>& info) { return std::string(info.param.name); });

// The expected text indents two spaces per level, puts a comma after every entry but the last,
// writes empty containers as [] and {}, and ends with a newline; UInt carries the largest 64-bit
// value.
TEST(JsonWriterDocument, NestsObjectsAndArraysWithCommasAndIndentation) {
    JsonWriter json;
    json.BeginObject();
    json.Key("name").String("a\"b");
    json.Key("size").UInt(18446744073709551615ull);
    json.Key("offset").Int(-5);
    json.Key("list").BeginArray();
    json.Int(1).Bool(true).Null();
    json.BeginObject().Key("x").Bool(false).EndObject();
    json.EndArray();
    json.Key("empty").BeginArray().EndArray();
    json.Key("none").BeginObject().EndObject();
    json.EndObject();
    EXPECT_EQ(json.Text(),
              "{\n"
              "  \"name\": \"a\\\"b\",\n"
              "  \"size\": 18446744073709551615,\n"
              "  \"offset\": -5,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    true,\n"
              "    null,\n"
              "    {\n"
              "      \"x\": false\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {}\n"
              "}\n");
}
