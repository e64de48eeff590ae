#pragma once
// A borderless panel that never takes keyboard focus or becomes the active
// window: showing or clicking it leaves the user's app in front. The orb and the
// permissions panel live in one; their owners choose its size, level and content.

#include <QWidget>

namespace lumra {

class PalettePanel : public QWidget {
public:
    // `extra` adds flags of the owner's choosing (e.g. Qt::WindowStaysOnTopHint).
    explicit PalettePanel(const QRect& contentRect, Qt::WindowFlags extra = {}, QWidget* parent = nullptr);
    static constexpr bool canBecomeKey() { return false; }
    static constexpr bool canBecomeMain() { return false; }
};

}  // namespace lumra
