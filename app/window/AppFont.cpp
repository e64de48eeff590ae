#include "app/window/AppFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace lumra {

namespace {
std::mutex& lumraLock() {
    static std::mutex lock;
    return lock;
}
// Only grows; entries are never moved, so references stay valid.
std::map<std::string, std::unique_ptr<QFont>>& lumraFonts() {
    static std::map<std::string, std::unique_ptr<QFont>> fonts;
    return fonts;
}
}  // namespace

QFont::Weight AppFont::qtWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::regular: return QFont::Normal;
    case FontWeight::medium: return QFont::Medium;
    case FontWeight::semibold: return QFont::DemiBold;
    case FontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

std::string AppFont::cacheKey(double size, FontWeight weight) {
    std::ostringstream key;
    key.imbue(std::locale::classic());
    key << size << ' ' << int(qtWeight(weight));
    return key.str();
}

const QFont& AppFont::lumra(double size, FontWeight weight) {
    const std::string key = cacheKey(size, weight);
    std::lock_guard guard(lumraLock());
    auto& fonts = lumraFonts();
    if (auto it = fonts.find(key); it != fonts.end()) return *it->second;
    QFont font = qGuiApp ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont();
    // Sizes are the app's points: one point is one logical pixel on screen.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(qtWeight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    // The character variant goes with the font for text engines that can set
    // features; this Qt draws the font's default glyphs.
    font.setStyleHint(QFont::SansSerif);
    auto& slot = fonts[key];
    slot = std::make_unique<QFont>(font);
    return *slot;
}

// The font database is safe to use from any thread; it is filled once, under
// its own lock, and the first use on the main thread waits for that fill.
AppFont::Ahead::Ahead() : finding_([] { QFontDatabase::families(); }) {}

AppFont::Ahead::~Ahead() {
    if (finding_.joinable()) finding_.join();
}

}  // namespace lumra
