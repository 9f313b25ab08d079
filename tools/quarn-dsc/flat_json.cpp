/*
 * Parses a one-level JSON object in a single forward pass and looks up its members. The parser's
 * methods share one cursor, at_, and each moves it past what it has read. A method that fails
 * records its message and returns false, which its callers pass straight up. Members keep the
 * order they were written in, and a caller of parse gets either the whole object or an empty one.
 */
#include "flat_json.h"

#include "tools/common/text.h"

namespace flat_json {
namespace {

class parser {
public:
    explicit parser(const std::string& s) : s_(s) {}

    // A comma leads back to string_of, so a trailing comma as in {"a":1,} is refused for want of a
    // key, while {} is accepted by the early test.
    bool object_of(object* out) {
        skip();
        if (!take('{')) return fail("an object starting with {");
        skip();
        if (take('}')) return end();
        for (;;) {
            std::string key;
            skip();
            if (!string_of(&key)) return false;
            skip();
            if (!take(':')) return fail("':' after a key");
            skip();
            value v;
            if (!value_of(&v)) return false;
            // A linear search through the members so far, made after the value is read: the
            // reported byte is therefore the one after the second value, not the repeated key.
            for (const auto& kv : *out)
                if (kv.first == key)  // the key as a line may show it, never raw
                    return fail("a key given once (\"" + text::visible(key, 40) + "\" twice)");
            out->emplace_back(key, v);
            skip();
            if (take('}')) return end();
            if (!take(',')) return fail("',' or '}'");
        }
    }

    std::string error;

private:
    // A reference, not a copy: the text must outlive the parser.
    const std::string& s_;
    std::size_t at_ = 0;

    // at_ counts from 0 and the message from 1, so a fault at the very first character is reported
    // as byte 1.
    bool fail(const std::string& wanted) {
        error = "malformed JSON: expected " + wanted + " at byte " + std::to_string(at_ + 1);
        return false;
    }
    // Only blanks may follow the closing brace; a second object or stray text fails here.
    bool end() {
        skip();
        return at_ == s_.size() || fail("nothing after the object");
    }
    void skip() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // compare cuts its range at the end of the text, so a shortened "tru" just fails to match. The
    // cursor moves only on a full match, which lets value_of try the words in turn.
    bool word(const char* w) {
        std::size_t n = 0;
        while (w[n]) ++n;
        if (s_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }

    bool value_of(value* v) {
        if (at_ < s_.size() && s_[at_] == '"') {
            v->type = kind::string;
            return string_of(&v->text);
        }
        if (word("true"))
            *v = {kind::boolean, "true"};
        else if (word("false"))
            *v = {kind::boolean, "false"};
        else if (word("null"))
            *v = {kind::null, "null"};
        else if (at_ < s_.size() && (s_[at_] == '-' || (s_[at_] >= '0' && s_[at_] <= '9')))
            return number_of(v);
        else if (at_ < s_.size() && (s_[at_] == '{' || s_[at_] == '['))
            return fail("a string, number, true, false or null (no nested values)");
        else
            return fail("a value");
        return true;
    }

    // Checks the form but converts nothing: the text is kept as written, so -1.50e+3 stays
    // "-1.50e+3" with no rounding or range limit. The sign, the fraction and the exponent are each
    // optional, but a '.' or an 'e' must be followed by digits.
    bool number_of(value* v) {
        const std::size_t from = at_;
        take('-');
        auto digits = [&] {
            std::size_t n = 0;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_, ++n;
            return n;
        };
        if (digits() == 0) return fail("a digit");
        if (take('.') && digits() == 0) return fail("a digit after '.'");
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (digits() == 0) return fail("a digit in the exponent");
        }
        *v = {kind::number, s_.substr(from, at_ - from)};
        return true;
    }

    // Builds the value one digit at a time, so 00e9 gives 0xE9. On a bad digit the cursor stays on
    // it, and the error names that byte.
    bool hex4(unsigned* out) {
        *out = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ >= s_.size()) return fail("four hex digits after \\u");
            char c = s_[at_];
            unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
            if (d == 16) return fail("four hex digits after \\u");
            *out = *out * 16 + d;
        }
        return true;
    }

    // Appends one code point as one to four bytes, the first telling the length and the others
    // carrying six bits each. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. Surrogates must be
    // dealt with before the call, since nothing here refuses them.
    static void utf8(unsigned cp, std::string* o) {
        if (cp < 0x80) {
            *o += char(cp);
        } else if (cp < 0x800) {
            *o += char(0xC0 | (cp >> 6));
            *o += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o += char(0xE0 | (cp >> 12));
            *o += char(0x80 | ((cp >> 6) & 0x3F));
            *o += char(0x80 | (cp & 0x3F));
        } else {
            *o += char(0xF0 | (cp >> 18));
            *o += char(0x80 | ((cp >> 12) & 0x3F));
            *o += char(0x80 | ((cp >> 6) & 0x3F));
            *o += char(0x80 | (cp & 0x3F));
        }
    }

    bool string_of(std::string* out) {
        if (!take('"')) return fail("a string in double quotes");
        out->clear();
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            // Without the cast, a signed char would make the UTF-8 bytes from 0x80 up negative,
            // and they would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("no control character in a string");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/': *out += e; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned low;
                        if (!take('\\') || !take('u') || !hex4(&low) || low < 0xDC00 ||
                            low > 0xDFFF)
                            return fail("the second half of a surrogate pair");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return fail("no lone surrogate");
                    }
                    utf8(cp, out);
                    break;
                }
                // Steps back so that the error names the unknown letter and not the byte after it.
                default: --at_; return fail("a known escape after \\");
            }
        }
        return fail("the string's closing quote");
    }
};

}  // namespace

// Members read before a fault are dropped, so a caller can't act on half an object. err is written
// only on failure.
bool parse(const std::string& json, object* out, std::string* err) {
    out->clear();
    parser p(json);
    if (p.object_of(out)) return true;
    *err = p.error;
    out->clear();
    return false;
}

// The pointer leads into o itself, so it is good only while o lives and isn't changed.
const value* find(const object& o, const std::string& key) {
    for (const auto& kv : o)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

}  // namespace flat_json
