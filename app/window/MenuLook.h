#pragma once
// The one look of every menu the app shows (the status menu, the window's
// context menu, the orb's menu, the palette menus of the pages): the app's dark
// menu ground and hairline edge, its font, 24-point items, the highlighted item
// in the accent, a hairline separator, shortcuts in their own column at the
// right and disabled items dimmed. Rounded corners only where a compositor
// draws translucency; a square menu otherwise, never black corners.

class QMenu;

namespace lumra {

struct MenuLook {
    static constexpr int itemHeight = 24;
    static void apply(QMenu* menu);
};

}  // namespace lumra
