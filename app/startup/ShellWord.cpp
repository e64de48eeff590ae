#include "app/startup/ShellWord.h"

namespace lumra {

bool ShellWord::isPlain(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '/' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string ShellWord::quoted(std::string_view text) {
    if (isPlain(text)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

}  // namespace lumra
