#include "app/window/PalettePanel.h"

namespace lumra {

PalettePanel::PalettePanel(const QRect& contentRect, Qt::WindowFlags extra, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | extra) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(contentRect);
}

}  // namespace lumra
