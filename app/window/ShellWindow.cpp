#include "app/window/ShellWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "app/window/Look.h"
#include "app/window/Pressable.h"

#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "platform/system/Process.h"

namespace lumra {

namespace {

// One window button as this desktop draws them: a flat symbol (close,
// minimise, maximise or restore) on nothing, a round well under the pointer
// and a deeper one while pressed; the symbol dims while the window is not
// active.
class WindowButton : public QWidget, public Pressable {
public:
    WindowButton(ButtonLayout::Button kind, std::function<void()> action, QWidget* parent)
        : QWidget(parent), kind_(kind), action_(std::move(action)) {
        Pressable::installAccessibility();
        setFixedSize(ShellWindow::buttonSize, ShellWindow::buttonSize);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QString("lumra.button.") + ButtonLayout::title(kind));
        setToolTip(accessibleLabel());
    }
    ButtonLayout::Button kind() const { return kind_; }
    QString accessibleLabel() const override {
        return ButtonLayout::title(kind_, window() && window()->isMaximized());
    }
    bool accessibilityPress() override {
        action_();
        return true;
    }
    bool isPressed() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF well = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (pressed_ || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, pressed_ ? 56 : 30));
            p.drawEllipse(well);
        }
        const bool active = window()->isActiveWindow() || underMouse();
        QPen pen(QColor(255, 255, 255, active ? 230 : 120), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // On pixel centres, so the straight strokes stay crisp.
        const QPointF c = QPointF(width() / 2, height() / 2) + QPointF(0.5, 0.5);
        const double r = 4;
        switch (kind_) {
        case ButtonLayout::Button::close:
            p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case ButtonLayout::Button::minimize: p.drawLine(c + QPointF(-r, r), c + QPointF(r, r)); break;
        case ButtonLayout::Button::maximize:
            if (window()->isMaximized()) {
                p.drawRect(QRectF(c.x() - r, c.y() - r + 2, 2 * r - 2, 2 * r - 2));
                p.drawPolyline(QPolygonF{c + QPointF(-r + 2, -r), c + QPointF(r, -r), c + QPointF(r, r - 2)});
            } else {
                p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
            }
            break;
        }
    }
    void enterEvent(QEnterEvent* e) override {
        update();
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        pressed_ = false;
        update();
        QWidget::leaveEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() != Qt::LeftButton) return;
        pressed_ = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        const bool was = pressed_;
        pressed_ = false;
        update();
        if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) action_();
    }

private:
    ButtonLayout::Button kind_;
    std::function<void()> action_;
    bool pressed_ = false;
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

namespace {

// The tool's answer read to its end: the layout it names, or the usual one
// (no answer within a second, a failure, an answer too long).
ButtonLayout readButtonLayout(std::unique_ptr<Process> run) {
    std::string printed;
    char buffer[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ButtonLayout::fallback();  // the child is killed and reaped with `run`
        pollfd fd{run->stdoutFd(), POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        const ssize_t n = ::read(run->stdoutFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, std::size_t(n));
        if (printed.size() > 4096) return ButtonLayout::fallback();
    }
    if (run->wait(1) != 0) return ButtonLayout::fallback();
    return ButtonLayout::parse(ButtonLayout::unquoted(printed));
}

std::once_flag buttonLayoutAsked;
std::shared_future<ButtonLayout> buttonLayoutAnswer;

// Asked once, by whichever comes first: the read ahead or the first window.
// The tool starts on the asking thread, which reads the environment for it;
// only its answer is awaited on a worker.
void askButtonLayout() {
    std::call_once(buttonLayoutAsked, [] {
        // The desktop's setting where its schema is there; anything else (no
        // tool, no schema, a slow answer) leaves the usual layout.
        std::unique_ptr<Process> run;
        const QString tool = QStandardPaths::findExecutable("gsettings");
        if (!tool.isEmpty()) {
            Process::Options options;
            options.argv = {tool.toStdString(), "get", "org.gnome.desktop.wm.preferences", "button-layout"};
            options.pipeStdout = true;
            run = Process::spawn(options);
        }
        buttonLayoutAnswer = std::async(std::launch::async, [run = std::move(run)]() mutable {
                                 return run ? readButtonLayout(std::move(run)) : ButtonLayout::fallback();
                             }).share();
    });
}

}  // namespace

void ShellWindow::readButtonLayoutAhead() { askButtonLayout(); }

ButtonLayout ShellWindow::desktopButtonLayout() {
    askButtonLayout();
    return buttonLayoutAnswer.get();
}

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
    const Qt::Edges edges[8] = {Qt::LeftEdge,
                                Qt::RightEdge,
                                Qt::TopEdge,
                                Qt::BottomEdge,
                                Qt::LeftEdge | Qt::TopEdge,
                                Qt::RightEdge | Qt::TopEdge,
                                Qt::LeftEdge | Qt::BottomEdge,
                                Qt::RightEdge | Qt::BottomEdge};
    for (int i = 0; i < 8; ++i) grips_[std::size_t(i)] = new Grip(edges[i], this);
    setButtonLayout(desktopButtonLayout());
}

void ShellWindow::setButtonLayout(const ButtonLayout& layout) {
    for (QWidget* b : buttons_) {
        b->hide();
        b->deleteLater();  // a button's own press may have asked for this
    }
    buttons_.clear();
    layout_ = layout;
    auto make = [this](ButtonLayout::Button kind) {
        std::function<void()> action;
        switch (kind) {
        case ButtonLayout::Button::close:
            action = [this] {
                if (onCloseButton) onCloseButton();
            };
            break;
        case ButtonLayout::Button::minimize: action = [this] { showMinimized(); }; break;
        case ButtonLayout::Button::maximize: action = [this] { zoom(); }; break;
        }
        auto* b = new WindowButton(kind, std::move(action), this);
        buttons_.push_back(b);
        return b;
    };
    for (auto kind : layout_.left) make(kind);
    for (auto kind : layout_.right) make(kind);
    placeLights();
}

QWidget* ShellWindow::button(ButtonLayout::Button kind) const {
    for (QWidget* b : buttons_)
        if (static_cast<WindowButton*>(b)->kind() == kind) return b;
    return nullptr;
}

QPoint ShellWindow::buttonCentre(ButtonLayout::Button kind) const {
    const auto at = [](const std::vector<ButtonLayout::Button>& side, ButtonLayout::Button k) {
        return int(std::find(side.begin(), side.end(), k) - side.begin());
    };
    if (int i = at(layout_.left, kind); i < int(layout_.left.size()))
        return {buttonsInset + i * pitch, buttonsInset};
    const int n = int(layout_.right.size()), i = at(layout_.right, kind);
    return {width() - buttonsInset - (n - 1 - i) * pitch, buttonsInset};
}

void ShellWindow::placeLights() {
    content_->setGeometry(rect());
    for (QWidget* b : buttons_) {
        const QPoint centre = buttonCentre(static_cast<WindowButton*>(b)->kind());
        b->move(centre - QPoint(b->width() / 2, b->height() / 2));
        b->setVisible(!isFullScreen());
        b->raise();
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
    // The whole window follows its active look (the buttons' symbols, the
    // list's chosen row), also after a dialog or full screen.
    if (e->type() == QEvent::ActivationChange) update();
    if (e->type() != QEvent::WindowStateChange) return;
    placeLights();
    update();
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
