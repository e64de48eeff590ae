#include "app/ink/ui/OverlayWindow.h"

#include <QScreen>
#include <QVBoxLayout>

#include "platform/wayland/LayerSurface.h"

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
    if (wayland::layerShellOffered()) {
        // Its input region, not the toolkit's flags, lets clicks through.
        setWindowFlag(Qt::WindowTransparentForInput, false);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setMouseTracking(true);
        layered_ = wayland::makeScreenOverlay(this);
        if (layered_) show();
    }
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

void OverlayWindow::setTakesPointer(bool take) {
    if (!layered_) return;
    if (!isVisible()) show();
    wayland::overlayShown(this);
    wayland::overlayTakesPointer(this, take);
}

void OverlayWindow::setVeiled(bool veiled) {
    if (view_->isHidden() == veiled) return;
    view_->setVisible(!veiled);
    if (isVisible()) repaint();
}

void OverlayWindow::follow() {
    // A layer stays shown: it holds no input while no pen is held.
    if (layered_) {
        if (!isVisible()) show();
        return;
    }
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
