#include "app/startup/Theme.h"

namespace lumra {

// Function-local statics: made once, safely under concurrent first use.
const Theme::Color& Theme::graphite() {
    static const Color c = Color::srgb(0.102, 0.102, 0.102);
    return c;
}
const Theme::Color& Theme::menu() {
    static const Color c = Color::white(0.145, 1);
    return c;
}
const Theme::Color& Theme::well() {
    static const Color c = Color::white(1, 0.12);
    return c;
}
const Theme::Color& Theme::wellHover() {
    static const Color c = Color::white(1, 0.26);
    return c;
}
const Theme::Color& Theme::hover() {
    static const Color c = Color::white(1, 0.08);
    return c;
}
const Theme::Color& Theme::hairline() {
    static const Color c = Color::white(1, 0.08);
    return c;
}
const Theme::Color& Theme::dimmed() {
    static const Color c = Color::white(1, 0.55);
    return c;
}
const Theme::Color& Theme::red() {
    static const Color c = Color::srgb(1.0, 0.271, 0.227);
    return c;
}
const Theme::Color& Theme::blue() {
    static const Color c = Color::srgb(0.039, 0.518, 1.0);
    return c;
}
const Theme::Color& Theme::green() {
    static const Color c = Color::srgb(0.188, 0.82, 0.345);
    return c;
}
const Theme::Color& Theme::meterOff() {
    static const Color c = Color::white(1, 0.14);
    return c;
}

}  // namespace lumra
