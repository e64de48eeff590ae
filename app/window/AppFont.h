#pragma once
// The app font: every label, button, menu, the orb, the welcome window and the
// marks sheet draw their text in it. The desktop's general font at a size and
// weight with the character variant "cv06" asked for, one font per size and
// weight for the whole run. Any thread.

#include <QFont>
#include <string>
#include <thread>

namespace lumra {

enum class FontWeight { regular, medium, semibold, bold };

struct AppFont {
    // The same object for the same size and weight, for the whole run.
    static const QFont& lumra(double size, FontWeight weight = FontWeight::regular);
    // The OpenType features the app font asks for ("cv06" = 1).
    static const char* featureTag() { return "cv06"; }
    static int featureValue() { return 1; }
    // Qt's weight for ours (400, 500, 600, 700).
    static QFont::Weight qtWeight(FontWeight weight);
    // The cache key: the size, a blank, the weight's numeric value ("13 500").
    static std::string cacheKey(double size, FontWeight weight);

    // Finds the desktop's fonts (the font database reads its caches, tens of
    // milliseconds) on a thread of its own while the program goes on, so the
    // first text drawn no longer waits for it there. Made once the
    // application exists; ends, waiting for the thread, before it goes.
    class Ahead {
    public:
        Ahead();
        ~Ahead();
        Ahead(const Ahead&) = delete;
        Ahead& operator=(const Ahead&) = delete;

    private:
        std::thread finding_;
    };
};

}  // namespace lumra
