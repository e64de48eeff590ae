#include "app/window/TextStyle.h"

#include "app/window/AppFont.h"

namespace lumra {

double TextStyles::size(TextStyle style) {
    switch (style) {
    case TextStyle::display: return 28;
    case TextStyle::reading: return 15;
    case TextStyle::heading: return 13;
    case TextStyle::body: return 13;
    case TextStyle::caption: return 11;
    }
    return 13;
}

double TextStyles::lineHeight(TextStyle style) {
    switch (style) {
    case TextStyle::display: return 32;
    case TextStyle::reading: return 24;
    case TextStyle::heading: return 18;
    case TextStyle::body: return 18;
    case TextStyle::caption: return 14;
    }
    return 18;
}

const QFont& TextStyles::font(TextStyle style) {
    const bool semibold = style == TextStyle::display || style == TextStyle::heading;
    return AppFont::lumra(size(style), semibold ? FontWeight::semibold : FontWeight::regular);
}

const QFont& TextStyles::medium(TextStyle style) { return AppFont::lumra(size(style), FontWeight::medium); }

}  // namespace lumra
