#include "app/window/MenuLook.h"

#include <QMenu>

#include "app/window/AppFont.h"
#include "app/window/Look.h"
#include "platform/desktop/FloatingWindow.h"

namespace lumra {

void MenuLook::apply(QMenu* menu) {
    if (!menu) return;
    const bool rounded = FloatingWindow::compositorRunning();
    const QColor ground = qcolor(Theme::menu());
    const QColor edge = qcolor(Theme::hairline());
    const QColor dimmed = qcolor(Theme::dimmed());
    // Item: 24 high with the 13-point font (16 of text, 4 above and below).
    menu->setStyleSheet(
        QString("QMenu { background: %1; border: 1px solid %2; border-radius: %5px; padding: 4px; color: white; }"
                "QMenu::item { min-height: 16px; padding: 4px 18px 4px 24px; border-radius: %6px;"
                " background: transparent; color: white; }"
                "QMenu::item:selected { background: %3; color: white; }"
                "QMenu::item:disabled { color: %4; background: transparent; }"
                "QMenu::separator { height: 1px; background: %2; margin: 4px 6px; }"
                "QMenu::indicator { width: 12px; left: 6px; }"
                "QMenu::right-arrow { width: 8px; right: 6px; }")
            .arg(ground.name(), edge.name(QColor::HexArgb), qcolor(Theme::blue()).name(),
                 dimmed.name(QColor::HexArgb))
            .arg(rounded ? 8 : 0)
            .arg(rounded ? 5 : 0));
    menu->setFont(AppFont::lumra(13));
    menu->setAttribute(Qt::WA_TranslucentBackground, rounded);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Submenus take the same look when they are made.
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu(); sub && sub != menu) apply(sub);
}

}  // namespace lumra
