#pragma once
// The app's colour palette: a graphite ground, translucent white for wells,
// edges and secondary text, and three signal colours. Plain values so rules
// and tests need no UI library; views turn them into their own colours.

namespace lumra {

struct Theme {
    // sRGB components and alpha, each 0…1. A grey given as a white level w is (w, w, w).
    struct Color {
        double red = 0, green = 0, blue = 0, alpha = 1;
        bool operator==(const Color&) const = default;
        static constexpr Color srgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
        static constexpr Color white(double level, double a) { return {level, level, level, a}; }
    };

    static const Color& graphite();   // window and panel ground
    static const Color& menu();       // confirmation overlay ground
    static const Color& well();       // a control's well
    static const Color& wellHover();  // a button's well under the pointer
    static const Color& hover();      // a row or icon button under the pointer
    static const Color& hairline();   // edges and separators
    static const Color& dimmed();     // secondary text and icons
    static const Color& red();
    static const Color& blue();
    static const Color& green();
    static const Color& meterOff();   // an off switch's track, an unlit dot
};

}  // namespace lumra
