// A small writer of JSON text: objects, arrays, strings, numbers, true,
// false and null, indented two spaces a level. Strings are taken as UTF-8 and
// always come out as valid JSON: quotes, backslashes and control characters
// are escaped, valid multi-byte sequences are kept as they are, and bytes
// that are not valid UTF-8 (a file name from an older system) become U+FFFD,
// so a reader never rejects the document for one odd name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvan::frontend {

class JsonWriter {
public:
    // Inside an object, each value is preceded by Key; inside an array, not.
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view text);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& UInt(std::uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document so far, with a final line break once the outermost value is closed.
    const std::string& Text() const { return m_text; }

    // `text` as a JSON string literal, quotes included.
    static std::string Quoted(std::string_view text);

private:
    // Separator and indentation before a value or key.
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);

    struct Level {
        bool first = true;
    };
    std::string m_text;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

}  // namespace telvan::frontend
