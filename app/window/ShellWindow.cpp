#include "app/window/ShellWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "app/window/Look.h"
#include "app/window/Pressable.h"

namespace lumra {

namespace {

// One window button: a 12-point disc in its colour, its sign under the pointer.
class Light : public QWidget, public Pressable {
public:
    Light(int kind, QString label, std::function<void()> action, QWidget* parent)
        : QWidget(parent), kind_(kind), label_(std::move(label)), action_(std::move(action)) {
        Pressable::installAccessibility();
        setFixedSize(14, 14);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(label_);
    }
    QString accessibleLabel() const override { return label_; }
    bool accessibilityPress() override {
        action_();
        return true;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        static const QColor colors[3] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool active = window()->isActiveWindow() || underMouse();
        p.setPen(Qt::NoPen);
        p.setBrush(active ? colors[kind_] : QColor(0x4a, 0x4a, 0x4a));
        const QRectF disc(1, 1, 12, 12);
        p.drawEllipse(disc);
        if (!underMouse()) return;
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.2));
        const QPointF c = disc.center();
        if (kind_ == 0) {
            p.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
            p.drawLine(c + QPointF(-2.5, 2.5), c + QPointF(2.5, -2.5));
        } else if (kind_ == 1) {
            p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
        } else {
            p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
            p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
        }
    }
    void enterEvent(QEnterEvent* e) override {
        update();
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        update();
        QWidget::leaveEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (rect().contains(e->position().toPoint())) action_();
    }

private:
    int kind_;
    QString label_;
    std::function<void()> action_;
};

// An edge or corner that resizes the window through the window manager.
class Grip : public QWidget {
public:
    Grip(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges_(edges) {
        const bool h = edges & (Qt::LeftEdge | Qt::RightEdge), v = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (h && v)
            setCursor(((edges & Qt::LeftEdge) != 0) == ((edges & Qt::TopEdge) != 0) ? Qt::SizeFDiagCursor
                                                                                    : Qt::SizeBDiagCursor);
        else
            setCursor(h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton && window()->windowHandle() && !window()->isFullScreen())
            window()->windowHandle()->startSystemResize(edges_);
    }

private:
    Qt::Edges edges_;
};

constexpr int gripSize = 5;

}  // namespace

ShellWindow::ShellWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), content_(new QWidget(this)) {
    setWindowTitle("Lumra");
    setObjectName("lumra.main");
    resize(Look::size);
    setMinimumSize(Look::size);
    setAttribute(Qt::WA_DeleteOnClose, false);
    content_->setObjectName("lumra.content");
    // The window itself holds the focus until Tab moves it, so no control
    // starts focused when the window comes up.
    setFocusPolicy(Qt::ClickFocus);
    const QString labels[3] = {"Close", "Minimize", "Zoom"};
    const std::function<void()> actions[3] = {
        [this] {
            if (onCloseButton) onCloseButton();
        },
        [this] { showMinimized(); },
        [this] { zoom(); },
    };
    for (int k = 0; k < 3; ++k) lights_[std::size_t(k)] = new Light(k, labels[k], actions[k], this);
    const Qt::Edges edges[8] = {Qt::LeftEdge,
                                Qt::RightEdge,
                                Qt::TopEdge,
                                Qt::BottomEdge,
                                Qt::LeftEdge | Qt::TopEdge,
                                Qt::RightEdge | Qt::TopEdge,
                                Qt::LeftEdge | Qt::BottomEdge,
                                Qt::RightEdge | Qt::BottomEdge};
    for (int i = 0; i < 8; ++i) grips_[std::size_t(i)] = new Grip(edges[i], this);
    placeLights();
}

void ShellWindow::placeLights() {
    content_->setGeometry(rect());
    for (int k = 0; k < 3; ++k) {
        QWidget* light = lights_[std::size_t(k)];
        const QPoint centre(lightsCentre.x() + k * pitch, lightsCentre.y());
        light->move(centre - QPoint(light->width() / 2, light->height() / 2));
        light->setVisible(!isFullScreen());
        light->raise();
    }
    const int w = width(), h = height(), g = gripSize;
    const QRect places[8] = {QRect(0, g, g, h - 2 * g),     QRect(w - g, g, g, h - 2 * g), QRect(g, 0, w - 2 * g, g),
                             QRect(g, h - g, w - 2 * g, g), QRect(0, 0, g, g),           QRect(w - g, 0, g, g),
                             QRect(0, h - g, g, g),         QRect(w - g, h - g, g, g)};
    for (int i = 0; i < 8; ++i) {
        grips_[std::size_t(i)]->setGeometry(places[i]);
        grips_[std::size_t(i)]->setVisible(!isFullScreen() && !isMaximized());
        grips_[std::size_t(i)]->raise();
    }
}

void ShellWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeLights();
    if (onFrameChanged) onFrameChanged();
}

void ShellWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (onFrameChanged) onFrameChanged();
}

void ShellWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange)
        for (QWidget* l : lights_) l->update();
    if (e->type() != QEvent::WindowStateChange) return;
    placeLights();
    if (isMinimized() && onMinimized) onMinimized();
    const bool full = isFullScreen();
    if (full != wasFullScreen_) {
        wasFullScreen_ = full;
        if (onFullScreen) onFullScreen(full, true);
    }
}

void ShellWindow::toggleFullScreen() {
    const bool entering = !isFullScreen();
    if (onFullScreen) onFullScreen(entering, false);
    if (entering)
        showFullScreen();
    else
        showNormal();
}

void ShellWindow::zoom() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void ShellWindow::mousePressEvent(QMouseEvent* e) {
    // A press on the background (anything that did not take it) moves the window
    // once it drags; a plain click moves nothing.
    if (e->button() == Qt::LeftButton) pressedAt_ = e->globalPosition().toPoint();
    e->accept();
}

void ShellWindow::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!pressedAt_ || !(e->buttons() & Qt::LeftButton)) return;
    if ((e->globalPosition().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    pressedAt_.reset();
    if (windowHandle() && !isFullScreen()) windowHandle()->startSystemMove();
}

void ShellWindow::mouseReleaseEvent(QMouseEvent* e) {
    pressedAt_.reset();
    e->accept();
}

void ShellWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->position().y() < titlebarHeight) zoom();
    e->accept();
}

void ShellWindow::closeEvent(QCloseEvent* e) {
    // Closing only hides the window; the controller decides. The window
    // manager's close refuses the close itself; the app's own close (quitting
    // asks every window) must be let through, or quitting would stop here.
    if (onCloseButton) onCloseButton();
    if (e->spontaneous())
        e->ignore();
    else
        e->accept();
}

void ShellWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qcolor(Theme::graphite()));
}

}  // namespace lumra
