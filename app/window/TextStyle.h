#pragma once
// The five text styles of the pages, in the app font.

#include <QFont>

namespace lumra {

enum class TextStyle { display, reading, heading, body, caption };

struct TextStyles {
    static double size(TextStyle style);        // 28, 15, 13, 13, 11
    static double lineHeight(TextStyle style);  // 32, 24, 18, 18, 14
    static const QFont& font(TextStyle style);  // semibold, regular, semibold, regular, regular
    static const QFont& medium(TextStyle style);  // the style's size in medium weight
};

}  // namespace lumra
