// The JSON Lines and line-protocol writers over any record: any bytes as an instrument's text
// and as the port's name, any float bits, any result codes and times. Whatever they are given,
// the JSON line parses with a strict parser written here from RFC 8259 and holds what the
// record held (each number reads back as the same single-precision value, each text decodes to
// the instrument's), and the line-protocol line keeps the protocol's grammar (as InfluxDB 1.x
// reads it) and reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/code_pages.h"
#include "console/utf8.h"
#include "log/json_lines.h"
#include "log/line_protocol.h"

namespace {

// Prints the reason before aborting, so the crash report names the rule that was broken.
[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Turns a false condition into a Fault that carries its reason.
void Check(bool ok, const char* what) {
    if (!ok) Fault(what);
}

// ---- a strict JSON parser (RFC 8259): values as text, strings decoded -----------------------

struct Json {
    // A default Json is null; only Value sets any other kind.
    enum Kind { Null, True, False, Number, String, Array, Object } kind = Null;
    std::string text;  // a number as written; a string decoded to UTF-8
    // Array elements are stored here too, each with an empty name.
    std::vector<std::pair<std::string, Json>> members;  // an object's, in order (an array's: no names)
};

// Reads `s` from position `i`, and each method advances `i` past what it accepts. Malformed input
// calls Fault instead of returning an error, so a parse that returns was well formed. `s` is held
// by reference, so the string must outlive the parser.
struct Parser {
    const std::string& s;
    size_t i = 0;

    // Only these four characters count as whitespace in JSON.
    void Space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Consumes `c` only when it is the next character.
    bool Take(char c) {
        if (i < s.size() && s[i] == c) return ++i, true;
        return false;
    }
    // True when at least one digit was consumed.
    bool Digits() {
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    }
    // Reads exactly four hex digits in either case; for example, "00e9" gives 0xE9.
    unsigned Hex4() {
        Check(i + 4 <= s.size(), "JSON: \\u cut short");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            Check(d >= 0, "JSON: \\u with a non-hex digit");
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }
    // Encodes a code point as UTF-8 in 1 to 4 bytes; for example, 0xE9 becomes 0xC3 (0xC0|3) and
    // 0xA9 (0x80|0x29). It is static so that Decoded can use it too.
    static void Put(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // One well-formed UTF-8 character, copied; anything else is a fault.
    void Utf8(std::string& out) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length. Continuation bytes 0x80–0xBF, C0, C1 (which only start
        // overlong forms) and F5–FF all give 0 and are refused.
        int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        Check(length > 0 && i + static_cast<size_t>(length) <= s.size(), "JSON: not UTF-8");
        // Keeps the lead byte's payload bits: 5 for two bytes (0xFF>>3), 4 for three and 3 for
        // four.
        unsigned cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            Check((c & 0xC0) == 0x80, "JSON: not UTF-8");
            cp = cp << 6 | (c & 0x3F);
        }
        const unsigned lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), anything past 0x10FFFF, and
        // surrogates, which UTF-8 may not carry.
        Check(cp >= lowest[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "JSON: not UTF-8");
        // The bytes are copied as written, since they were shown to be well formed.
        out.append(s, i, static_cast<size_t>(length));
        i += static_cast<size_t>(length);
    }
    std::string String() {
        Check(Take('"'), "JSON: a string without its quote");
        std::string out;
        for (;;) {
            Check(i < s.size(), "JSON: a string not closed");
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') return ++i, out;
            // A raw byte below 0x20 must be escaped to stand in a string; 0x7F may stand as it is.
            Check(c >= 0x20, "JSON: a control character in a string");
            if (c != '\\') {
                Utf8(out);
                continue;
            }
            Check(++i < s.size(), "JSON: an escape cut short");
            const char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        Check(Take('\\') && Take('u'), "JSON: a lone high surrogate");
                        const unsigned low = Hex4();
                        Check(low >= 0xDC00 && low <= 0xDFFF, "JSON: a lone high surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    // A low surrogate on its own is refused; combined pairs are 0x10000 or more
                    // and pass.
                    Check(cp < 0xDC00 || cp > 0xDFFF, "JSON: a lone low surrogate");
                    Put(out, cp);
                    break;
                }
                default: Fault("JSON: an escape that is none");
            }
        }
    }
    // Parses one value after any leading whitespace. Trailing whitespace is left for the caller,
    // which then checks where `i` ended up.
    Json Value() {
        Space();
        Json v;
        Check(i < s.size(), "JSON: a value missing");
        // Keywords are matched as prefixes, so "nullx" gives null and leaves "x" for the caller to
        // refuse.
        if (s.compare(i, 4, "null") == 0) return i += 4, v;
        if (s.compare(i, 4, "true") == 0) return i += 4, v.kind = Json::True, v;
        if (s.compare(i, 5, "false") == 0) return i += 5, v.kind = Json::False, v;
        if (s[i] == '"') return v.kind = Json::String, v.text = String(), v;
        if (Take('[')) {
            v.kind = Json::Array;
            Space();
            if (Take(']')) return v;
            // After a comma another value is required, so a trailing comma before ']' fails as
            // "not a value".
            do v.members.emplace_back("", Value()); while ((Space(), Take(',')));
            Check(Take(']'), "JSON: an array not closed");
            return v;
        }
        if (Take('{')) {
            v.kind = Json::Object;
            Space();
            if (Take('}')) return v;
            do {
                Space();
                std::string name = String();
                Space();
                Check(Take(':'), "JSON: a member without ':'");
                // A name may appear only once in an object.
                for (const auto& m : v.members) Check(m.first != name, "JSON: a name twice");
                v.members.emplace_back(std::move(name), Value());
            } while ((Space(), Take(',')));
            Check(Take('}'), "JSON: an object not closed");
            return v;
        }
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t start = i;
        // A leading zero stands alone: in "012" only "0" is taken, and the "12" left over is
        // refused by whatever follows.
        Take('-');
        Check(i < s.size(), "JSON: not a value");
        if (!Take('0')) Check(s[i] >= '1' && s[i] <= '9' && Digits(), "JSON: not a value");
        if (Take('.')) Check(Digits(), "JSON: a fraction without digits");
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            Check(Digits(), "JSON: an exponent without digits");
        }
        v.kind = Json::Number;
        // The number is kept as written so that SameSingle can read it back exactly.
        v.text = s.substr(start, i - start);
        return v;
    }
};

// ---- the line protocol as InfluxDB 1.x reads it ----------------------------------------------

// A measurement, tag key or tag value, or field key: up to an unescaped stop character, each
// escaped ',', '=', ' ' (and '"' in tags) taken as itself; a backslash before anything else is
// a backslash. No control character may stand in it.
std::string Name(const std::string& s, size_t& i, const char* stops) {
    // Stops at the first unescaped stop character, or at the end of the string.
    std::string out;
    while (i < s.size() && std::strchr(stops, s[i]) == nullptr) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        Check(c >= 0x20 && c != 0x7F, "line protocol: a control character in a name");
        if (c == '\\' && i + 1 < s.size() && std::strchr(",= \"", s[i + 1]) != nullptr) {
            out += s[i + 1];
            i += 2;
        } else {
            // An unescaped '=' is refused even where '=' is not a stop character, as in the
            // measurement or a tag value.
            Check(c != '=' , "line protocol: an unescaped '='");
            out += static_cast<char>(c);
            ++i;
        }
    }
    Check(!out.empty(), "line protocol: an empty name");
    // A name ending in a backslash is refused.
    Check(out.back() != '\\', "line protocol: a name ending in a backslash");
    return out;
}

// Tags and fields in the order the line gives them. A string field's value starts with a '"'
// marker; any other field value is kept as written.
struct Point {
    std::vector<std::pair<std::string, std::string>> tags, fields;  // a field as written, strings decoded
    std::string time;
};

// Reads a single point: the measurement "trivelon", tags each after a comma, a space, fields
// separated by commas, a space, a timestamp, and one closing LF. Any departure faults.
Point ParseLine(const std::string& s) {
    Point p;
    size_t i = 0;
    Check(Name(s, i, ", \n") == "trivelon", "line protocol: not the measurement trivelon");
    while (i < s.size() && s[i] == ',') {
        ++i;
        std::string key = Name(s, i, "=, \n");
        Check(i < s.size() && s[i] == '=', "line protocol: a tag without '='");
        ++i;
        p.tags.emplace_back(std::move(key), Name(s, i, ", \n"));
    }
    Check(i < s.size() && s[i] == ' ', "line protocol: no field set");
    ++i;
    do {
        std::string key = Name(s, i, "=, \n");
        Check(i < s.size() && s[i] == '=', "line protocol: a field without '='");
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            for (++i;; ++i) {
                Check(i < s.size() && s[i] != '\n', "line protocol: a string not closed on its line");
                if (s[i] == '"') break;
                if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
                value += s[i];
            }
            ++i;
            // The marker keeps a string apart from a number written with the same characters.
            value = "\"" + value;  // marked as a string
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\n') ++i;
            value = s.substr(start, i - start);
            char* end = nullptr;
            // An integer ends in 'i', and strtoll must consume everything before it; for example,
            // "257i".
            if (!value.empty() && value.back() == 'i') {
                std::strtoll(value.c_str(), &end, 10);
                Check(end == value.c_str() + value.size() - 1, "line protocol: not an integer");
            } else {
                // Only digits, signs, '.' and 'e' may appear, which keeps out strtod's other forms
                // such as inf, nan and hex. strtod must consume it all, so "1e" fails.
                Check(!value.empty() && value.find_first_not_of("0123456789+-.e") == std::string::npos,
                      "line protocol: not a float");
                std::strtod(value.c_str(), &end);
                Check(end == value.c_str() + value.size(), "line protocol: not a float");
            }
        }
        p.fields.emplace_back(std::move(key), std::move(value));
    } while (i < s.size() && s[i] == ',' && ++i);
    Check(i < s.size() && s[i] == ' ', "line protocol: no time");
    const size_t start = ++i;
    // The time may carry a minus sign, but "-" alone is refused.
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    p.time = s.substr(start, i - start);
    Check(!p.time.empty() && p.time != "-", "line protocol: no time");
    // Exactly one LF may follow the time, and it must end the string.
    Check(i + 1 == s.size() && s[i] == '\n', "line protocol: more after the time, or no LF");
    return p;
}

// ---- what the record holds, by the formats' rules ---------------------------------------------

// The instrument's text, code page 866 decoded, with each control character replaced by
// `control` (0: kept).
std::string Decoded(const char* cp866, char control) {
    // Stops at the first NUL. Each byte is mapped through code page 866 and then written as UTF-8
    // by Put.
    std::string out;
    for (const char* c = cp866; *c != '\0'; ++c) {
        const char16_t u = Cp866ToUnicode(static_cast<unsigned char>(*c));
        // With `control` set, characters below 0x20 and 0x7F become `control`: the JSON check
        // passes 0 and the line-protocol check passes ' '.
        if (control != 0 && (u < 0x20 || u == 0x7F))
            out += control;
        else
            Parser::Put(out, u);
    }
    return out;
}

// The port's name as UTF-8 text: each byte that starts no well-formed character is U+FFFD, and
// in a tag so is what the protocol cannot carry (a control character, a backslash).
std::string Port(const std::string& name, bool tag) {
    // DecodeUtf8 moves `i` past what it read; a well-formed character is copied as its original
    // bytes.
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const unsigned cp = DecodeUtf8(name.data(), name.size(), i);
        // EF BF BD is U+FFFD in UTF-8. In a tag, control characters and the backslash are replaced
        // by it as well.
        if (cp == UTF8_INVALID || (tag && (cp < 0x20 || cp == 0x7F || cp == '\\')))
            out += "\xEF\xBF\xBD";
        else
            out.append(name, start, i - start);
    }
    return out;
}

// Compares bit patterns, so the text must round-trip exactly and -0 does not match 0. strtof reads
// the longest prefix it can.
bool SameSingle(const std::string& text, float value) {
    const float back = std::strtof(text.c_str(), nullptr);
    return std::memcmp(&back, &value, sizeof back) == 0;
}

// Meant for values that are not finite: NaN is tested first, then the sign picks the infinity.
const char* NonFinite(float value) { return std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // byte() gives 0 once the input runs out, so the fields read after the end are zero.
    if (size < 12) return 0;
    size_t at = 0;
    auto byte = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    const bool found = (byte() & 1) != 0;
    // A scan (low bit set) has exactly one parameter; readings have 1 to 4, taken from the next
    // byte.
    const int count = found ? 1 : static_cast<int>(byte() % 4) + 1;
    static ParameterRow rows[4];
    static Taken taken[4];
    for (int k = 0; k < count; ++k) {
        const int z = static_cast<int>(byte()), r = static_cast<int>(byte());
        rows[k] = NamedParameter(z, r);
        for (int j = 0; j < k; ++j)
            if (rows[j].z == z && rows[j].r == r) return 0;  // a parameter twice: the command line refuses it
        std::uint32_t bits = 0;
        // The four bytes are assembled high byte first into the float's bits.
        for (int b = 0; b < 4; ++b) bits = bits << 8 | byte();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const unsigned how = byte();
        const unsigned code = byte() << 8 | byte();
        taken[k] = Taken{};
        // how%4 picks the case: 0 is a result from 0 to 259 with neither value nor text, 1 a
        // value, 2 a text, and 3 result 0 with neither.
        taken[k].result = how % 4 == 0 ? static_cast<int>(code % 260) : 0;
        taken[k].hasValue = how % 4 == 1;
        taken[k].value = value;
        taken[k].hasText = how % 4 == 2;
    }
    // The year is even, from 1900 to 2410; the day runs from 1 to 28; milliseconds from 0 to 999;
    // the last field from -900 to 900 in steps of 30.
    LocalTime time{static_cast<int>(1900 + byte() * 2), static_cast<int>(byte() % 12 + 1), static_cast<int>(byte() % 28 + 1),
                   static_cast<int>(byte() % 24), static_cast<int>(byte() % 60), static_cast<int>(byte() % 60),
                   static_cast<int>((byte() << 8 | byte()) % 1000), static_cast<int>(byte() % 61) * 30 - 900};
    const int address = static_cast<int>(byte());
    // The rest: the text, then after a NUL the port's name.
    const char* rest = reinterpret_cast<const char*>(data + at);
    const size_t restSize = size - at;
    // The copy adds a terminator, so the text ends at the first NUL or at the end of the input.
    const size_t textEnd = std::strlen(std::string(rest, restSize).c_str());
    std::string text(rest, textEnd);
    // Cut so that the text and its terminator fit READING_TEXT_SIZE, which the copy below needs.
    if (text.size() >= READING_TEXT_SIZE) text.resize(READING_TEXT_SIZE - 1);
    // The port is the bytes after that NUL, up to the next one, since c_str stops there.
    std::string port = textEnd < restSize ? std::string(rest + textEnd + 1, restSize - textEnd - 1).c_str() : "";
    if (port.empty()) port = "1";  // a port always has a name
    for (int k = 0; k < count; ++k) std::memcpy(taken[k].text, text.c_str(), text.size() + 1);
    // The record points into `port`, `rows` and `taken`, so they must outlive the two writers.
    const Record record{found ? RecordKind::Found : RecordKind::Readings, time, port.c_str(), address, rows, taken, count};

    // JSON Lines: one object, its LF, the record's fields in order.
    std::string line;
    AppendJsonRecord(line, record);
    // There must be exactly one LF, and it must be the last byte.
    Check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "JSON: not one line");
    Parser parser{line};
    const Json object = parser.Value();
    // The object must reach right up to the closing LF.
    Check(parser.i == line.size() - 1 && object.kind == Json::Object, "JSON: not one object");
    const auto& m = object.members;
    // A scan has 5 members; readings have 3 plus 2 per parameter, so a count of 3 gives 9.
    Check(m.size() == static_cast<size_t>(found ? 5 : 3 + 2 * count), "JSON: members missing");
    Check(m[0].first == "time" && m[0].second.kind == Json::String && m[0].second.text.size() >= 29, "JSON: time");
    Check(m[1].first == "address" && m[1].second.text == std::to_string(address), "JSON: address");
    Check(m[2].first == "port" && m[2].second.kind == Json::String, "JSON: port");
    // Bytes that start no character must come back as U+FFFD, and control characters survive,
    // since JSON can escape them.
    Check(m[2].second.text == Port(port, false), "JSON: the port not as given");
    for (int k = 0; k < (found ? 1 : count); ++k) {
        // For parameter k, the value sits at 3+2k and its result at 4+2k.
        const Json& value = m[3 + 2 * static_cast<size_t>(k)].second;
        const Json& result = m[4 + 2 * static_cast<size_t>(k)].second;
        Check(result.kind == Json::Number && result.text == std::to_string(taken[k].result), "JSON: a result");
        const float f = static_cast<float>(taken[k].value);
        // A failed result, or a reading with neither value nor text, must be null.
        if (taken[k].result != 0 || (!taken[k].hasValue && !taken[k].hasText))
            Check(value.kind == Json::Null, "JSON: a failed value not null");
        else if (taken[k].hasValue && std::isfinite(f))
            Check(value.kind == Json::Number && SameSingle(value.text, f), "JSON: a number that reads back otherwise");
        else if (taken[k].hasValue)
            Check(value.kind == Json::String && value.text == NonFinite(f), "JSON: not a number, not said");
        else
            Check(value.kind == Json::String && value.text == Decoded(taken[k].text, 0), "JSON: a text changed");
    }

    // Line protocol: a scan has none; readings one line of the grammar, reading back the same.
    line.clear();
    // Line-protocol output reuses `line`, which was cleared first.
    AppendLineProtocol(line, record);
    if (found) {
        Check(line.empty(), "line protocol: a line for a scan");
        return 0;
    }
    const Point p = ParseLine(line);
    // There must be two tags, the address first and then the port.
    Check(p.tags.size() == 2 && p.tags[0].first == "address" && p.tags[0].second == std::to_string(address) &&
              p.tags[1].first == "port",
          "line protocol: tags");
    Check(p.tags[1].second == Port(port, true), "line protocol: the port tag changed");
    size_t f = 0;
    // For each parameter: its value field if it has one, then its _result field. For example, the
    // value 1.5 with result 0 gives column=1.5 and then column_result=0i.
    for (int k = 0; k < count; ++k) {
        const std::string column = rows[k].column;
        const float value = static_cast<float>(taken[k].value);
        if (taken[k].result == 0 && taken[k].hasValue) {
            Check(f < p.fields.size(), "line protocol: a field missing");
            if (std::isfinite(value)) {
                Check(p.fields[f].first == column && SameSingle(p.fields[f].second, value), "line protocol: a float");
            } else {
                // A value that is not finite goes under column_nonfinite as a string such as
                // "NaN".
                Check(p.fields[f].first == column + "_nonfinite" && p.fields[f].second == std::string("\"") + NonFinite(value),
                      "line protocol: not a number, not said");
            }
            ++f;
        } else if (taken[k].result == 0 && taken[k].hasText) {
            // Text is written as a string with its control characters turned into spaces.
            Check(f < p.fields.size() && p.fields[f].first == column &&
                      p.fields[f].second == "\"" + Decoded(taken[k].text, ' '),
                  "line protocol: a text changed");
            ++f;
        }
        Check(f < p.fields.size() && p.fields[f].first == column + "_result" &&
                  p.fields[f].second == std::to_string(taken[k].result) + "i",
              "line protocol: a result");
        ++f;
    }
    Check(f == p.fields.size(), "line protocol: fields left over");
    // The time is in nanoseconds, written as the milliseconds followed by six zeros, so 1500 ms
    // gives "1500000000"; 0 stays "0".
    Check(p.time == std::to_string(UtcMilliseconds(time)) + (UtcMilliseconds(time) != 0 ? "000000" : ""),
          "line protocol: the time");
    return 0;
}
