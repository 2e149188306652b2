/*
 * Builds indented JSON text in one string as the calls arrive, keeping no tree in memory. A stack
 * of levels records, for each open object or array, whether it has had an entry yet. BeforeValue
 * uses that stack to place commas, line breaks and indentation, and a flag set by Key makes the
 * next value follow on the key's line. Callers must pair each Begin with its End and precede every
 * object member with Key; the writer checks neither.
 */
#include "JsonWriter.h"

namespace telvan::frontend {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are
// not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Leads C0 and C1 could only start overlong two-byte forms, so they are left out and two-byte
    // values need no later check. Bytes 80 to BF are continuation bytes and F5 upward would exceed
    // U+10FFFF, so all of these return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // An overlong form encodes a value that fits in fewer bytes. For example, E0 80 80 decodes to
    // 0, which is below 0x800, and is rejected; ED A0 80 decodes to the surrogate 0xD800 and is
    // rejected as well.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

std::string JsonWriter::Quoted(std::string_view text) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceAt(text, i);
            if (length == 0) {
                // Only the one bad byte is replaced and scanning resumes at the next byte, so a
                // valid sequence right after it is kept.
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
                break;
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

void JsonWriter::BeforeValue() {
    // A value right after its key goes on the key's line with no separator.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // At top level there is nothing to separate a value from.
    if (m_levels.empty()) {
        return;
    }
    Level& level = m_levels.back();
    if (!level.first) {
        m_text.push_back(',');
    }
    level.first = false;
    m_text.push_back('\n');
    m_text.append(2 * m_levels.size(), ' ');
}

void JsonWriter::Open(char bracket) {
    BeforeValue();
    m_text.push_back(bracket);
    m_levels.push_back(Level{});
}

void JsonWriter::Close(char bracket) {
    // A container closed with no entries stays on one line, as {} or [].
    const bool empty = m_levels.empty() || m_levels.back().first;
    if (!m_levels.empty()) {
        m_levels.pop_back();
    }
    // The closing bracket goes on its own line, indented to the parent's depth because the level
    // is already popped.
    if (!empty) {
        m_text.push_back('\n');
        m_text.append(2 * m_levels.size(), ' ');
    }
    m_text.push_back(bracket);
    if (m_levels.empty()) {
        m_text.push_back('\n');
    }
}

JsonWriter& JsonWriter::BeginObject() {
    Open('{');
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Open('[');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    m_text += Quoted(name);
    m_text += ": ";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    m_text += Quoted(text);
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::UInt(std::uint64_t value) {
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    m_text += "null";
    return *this;
}

}  // namespace telvan::frontend
