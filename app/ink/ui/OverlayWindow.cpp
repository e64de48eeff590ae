#include "app/ink/ui/OverlayWindow.h"

#include <QScreen>
#include <QVBoxLayout>

namespace lumra {

OverlayWindow::OverlayWindow(QScreen* screen, bool shaped)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::Tool),
      shaped_(shaped) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Lumra ink");
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    view_ = new DrawView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setShaped(shaped_);
    view_->onChanged = [this] { follow(); };
    view_->onReshaped = [this](const QRect& box, const QRegion& ink) {
        setMask(mask().subtracted(QRegion(box.translated(view_->pos()))) + ink.translated(view_->pos()));
    };
    // The window number is needed before the first stroke (stills skip it).
    id_ = std::uint32_t(winId());
}

bool OverlayWindow::containsRoot(double x, double y) const {
    auto g = geometry();
    return x >= g.x() && x < g.x() + g.width() && y >= g.y() && y < g.y() + g.height();
}

void OverlayWindow::orderFront() {
    if (!isVisible()) show();
    raise();
}

void OverlayWindow::follow() {
    bool wanted = view_->hasInk() || view_->drawing();
    if (shaped_ && wanted) setMask(view_->inkRegion());
    if (wanted && !isVisible()) {
        show();
        raise();
    } else if (!wanted && isVisible()) {
        hide();
    }
}

}  // namespace lumra
