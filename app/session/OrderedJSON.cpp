#include "app/session/OrderedJSON.h"

#include <cmath>
#include <cstdio>

#include "app/startup/Log.h"

namespace lumra {

std::string OrderedJSON::number(double value) {
    if (!std::isfinite(value)) {
        Log::write("session: a number that is not finite was written as 0");
        return "0";
    }
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        // Also turns negative zero into "0".
        return std::to_string(static_cast<long long>(value));
    }
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    std::string text(buf);
    auto point = text.find('.');
    if (point != std::string::npos) {
        while (text.size() > point + 1 && text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

namespace {

// Length of a valid UTF-8 sequence starting at i, or 0.
std::size_t validSequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string OrderedJSON::quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = validSequence(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string OrderedJSON::render(const Value& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    const std::string inner(static_cast<std::size_t>(indent + 1) * 2, ' ');
    struct Visit {
        int indent;
        const std::string& pad;
        const std::string& inner;
        std::string operator()(const Value::Null&) const { return "null"; }
        std::string operator()(const std::string& s) const { return quote(s); }
        std::string operator()(double d) const { return number(d); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const Array& a) const {
            if (a.empty()) return "[]";
            bool short_numbers = a.size() <= 4;
            for (const auto& e : a)
                if (!std::holds_alternative<double>(e.v)) short_numbers = false;
            std::string out = "[";
            if (short_numbers) {
                for (std::size_t i = 0; i < a.size(); ++i) {
                    if (i) out += ", ";
                    out += render(a[i], 0);
                }
                return out + "]";
            }
            out += "\n";
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out += ",\n";
                out += inner + render(a[i], indent + 1);
            }
            return out + "\n" + pad + "]";
        }
        std::string operator()(const Object& o) const {
            if (o.empty()) return "{}";
            std::string out = "{\n";
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (i) out += ",\n";
                out += inner + quote(o[i].first) + ": " + render(o[i].second, indent + 1);
            }
            return out + "\n" + pad + "}";
        }
    };
    return std::visit(Visit{indent, pad, inner}, value.v);
}

}  // namespace lumra
