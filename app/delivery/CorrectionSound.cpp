#include <algorithm>
#include <vector>

#include "app/delivery/Correction.h"

namespace lumra {

namespace {

bool isVowel(const std::string& c) { return c == "a" || c == "e" || c == "i" || c == "o" || c == "u"; }

}  // namespace

std::string Correction::key(std::string_view text) {
    return text::replaceAll(WordRules::fold(text::lower(text)), "\u2019", "'");
}

std::string Correction::letters(std::string_view text) {
    std::string out;
    for (const auto& ch : text::characters(key(text))) {
        char32_t c = text::firstCodePoint(ch);
        if (text::isLetter(c) || text::isNumber(c)) out += ch;
    }
    return out;
}

std::string Correction::sound(std::string_view text) {
    const std::vector<std::string> s = text::characters(letters(text));
    const std::size_t n = s.size();
    if (n == 0) return {};
    auto at = [&](std::size_t i, const char* c) { return i < n && s[i] == c; };
    auto vowelAt = [&](std::size_t i) { return i < n && isVowel(s[i]); };
    auto eiyAt = [&](std::size_t i) { return at(i, "e") || at(i, "i") || at(i, "y"); };

    std::string out;
    std::size_t start = 0;
    if (n >= 2) {
        std::string two = s[0] + s[1];
        if (two == "kn" || two == "gn" || two == "pn" || two == "wr" || two == "ps") start = 1;
    }
    if (s[0] == "x") {
        out = "S";
        if (n == 1) return out;
        start = 1;
    } else if (n >= 2 && s[0] == "w" && s[1] == "h") {
        out = "W";
        if (n == 2) return out;
        start = 2;
    }

    for (std::size_t i = start; i < n; ++i) {
        const std::string& c = s[i];
        const bool hasNext = i + 1 < n;
        if (i > 0 && c == s[i - 1] && c != "c") continue;  // a doubled letter counts once
        if (isVowel(c)) {
            if (i == 0) out += "A";
            continue;
        }
        if (c == "y") {
            if (vowelAt(i + 1))
                out += "Y";
            else if (i == 0)
                out += "A";
            continue;
        }
        if (c == "b") {
            if (!(i > 0 && s[i - 1] == "m" && i == n - 1)) out += "B";
            continue;
        }
        if (c == "c") {
            if (!hasNext) {
                out += "K";
            } else if (at(i + 1, "h")) {
                out += (i > 0 && s[i - 1] == "s") ? "K" : "X";
                ++i;
            } else if (at(i + 1, "k")) {
                out += "K";
                ++i;
            } else {
                out += eiyAt(i + 1) ? "S" : "K";
            }
            continue;
        }
        if (c == "d") {
            if (at(i + 1, "g") && eiyAt(i + 2)) {
                out += "J";
                ++i;
            } else {
                out += "T";
            }
            continue;
        }
        if (c == "f" || c == "v") {
            out += "F";
            continue;
        }
        if (c == "g") {
            if (!hasNext) {
                out += "K";
            } else if (at(i + 1, "h")) {
                if (vowelAt(i + 2)) out += "K";
                ++i;
            } else if (at(i + 1, "n") && i + 2 == n) {
            } else if (at(i + 1, "n") && at(i + 2, "s") && i + 3 == n) {
            } else {
                out += eiyAt(i + 1) ? "J" : "K";
            }
            continue;
        }
        if (c == "h") {
            if (vowelAt(i + 1)) out += "H";
            continue;
        }
        if (c == "j") {
            out += "J";
            continue;
        }
        if (c == "k" || c == "q") {
            out += "K";
            continue;
        }
        if (c == "p") {
            if (at(i + 1, "h")) {
                out += "F";
                ++i;
            } else {
                out += "P";
            }
            continue;
        }
        if (c == "s" || c == "t") {
            if (at(i + 1, "h")) {
                out += c == "s" ? "X" : "0";
                ++i;
            } else if (at(i + 1, "i") && (at(i + 2, "a") || at(i + 2, "o"))) {
                out += "X";
            } else if (c == "t" && at(i + 1, "c") && at(i + 2, "h")) {
            } else {
                out += c == "s" ? "S" : "T";
            }
            continue;
        }
        if (c == "w") {
            if (vowelAt(i + 1)) out += "W";
            continue;
        }
        if (c == "x") {
            out += "KS";
            continue;
        }
        if (c == "z") {
            out += "S";
            continue;
        }
        if (text::isNumber(text::firstCodePoint(c))) {
            out += c;
            continue;
        }
        out += text::upper(c);
    }
    return out;
}

double Correction::distance(std::string_view a, std::string_view b) {
    // Characters compare equal when canonically equivalent.
    auto split = [](std::string_view t) {
        std::vector<std::string> out = text::characters(t);
        for (auto& c : out) c = text::nfc(c);
        return out;
    };
    const auto x = split(a);
    const auto y = split(b);
    const std::size_t m = x.size(), n = y.size();
    if (m == 0) return n == 0 ? 0.0 : 1.0;
    if (n == 0) return 1.0;
    std::vector<std::size_t> row(n + 1);
    for (std::size_t j = 0; j <= n; ++j) row[j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        std::size_t upLeft = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            std::size_t old = row[j];
            row[j] = std::min({row[j - 1] + 1, old + 1, upLeft + (x[i - 1] == y[j - 1] ? 0u : 1u)});
            upLeft = old;
        }
    }
    return static_cast<double>(row[n]) / static_cast<double>(std::max(m, n));
}

Correction::Distances Correction::distances(std::string_view a, std::string_view b) {
    return {distance(sound(a), sound(b)), distance(letters(a), letters(b))};
}

bool Correction::soundAlike(std::string_view a, std::string_view b) {
    auto d = distances(a, b);
    return d.sound <= soundCeiling && d.letters <= letterCeiling;
}

}  // namespace lumra
