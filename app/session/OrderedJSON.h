#pragma once
// The ordered JSON writer behind session.json: keys stay in the order given,
// numbers follow one fixed format and indentation is two blanks per level, so
// the file comes out the same byte for byte for the same values.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumra {

struct OrderedJSON {
    struct Value;
    using Array = std::vector<Value>;
    using Object = std::vector<std::pair<std::string, Value>>;

    struct Value {
        struct Null {
            friend bool operator==(Null, Null) { return true; }
        };
        std::variant<Null, std::string, double, bool, Array, Object> v;

        Value() = default;
        Value(std::string s) : v(std::move(s)) {}
        Value(const char* s) : v(std::string(s)) {}
        Value(double d) : v(d) {}
        Value(int i) : v(static_cast<double>(i)) {}
        Value(long long i) : v(static_cast<double>(i)) {}
        Value(bool b) : v(b) {}
        Value(Array a) : v(std::move(a)) {}
        Value(Object o) : v(std::move(o)) {}
    };

    // A value at a nesting level (0 for the top).
    static std::string render(const Value& value, int indent = 0);
    // The number format: integers below 1e15 in plain digits, else "%.3f"
    // without its trailing zeros (and point). A non-finite number, which the
    // format cannot hold, is written as 0 and logged.
    static std::string number(double value);
    // A JSON string literal: ", \, LF, CR and tab escaped, other control
    // characters as \u00XX, everything else as it is (invalid UTF-8 becomes
    // U+FFFD so the file stays readable).
    static std::string quote(std::string_view text);
};

}  // namespace lumra
