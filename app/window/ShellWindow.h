#pragma once
// The main window's shell: a frameless, resizable window of its own whose content
// runs under a 36-point title-bar area, with its window buttons drawn as this
// desktop's flat symbol buttons where the desktop's button layout puts them
// (close at the right unless it says otherwise), level with the sidebar and the
// pane header. Frameless rather than the window manager's frame: the header's
// centre sits level with the buttons 26 points below the top, which a manager's
// title bar would push down; the window moves by its background and resizes by
// its edges through the manager (startSystemMove/startSystemResize), so
// snapping and keyboard moves still work.

#include <QWidget>
#include <array>
#include <vector>

#include "app/window/rules/ButtonLayout.h"
#include <functional>
#include <optional>

namespace lumra {

class ShellWindow : public QWidget {
public:
    static constexpr bool resizable = true;
    // The outermost button's centre from its top corner, both ways.
    static constexpr int buttonsInset = 26;
    static constexpr int titlebarHeight = 36;
    static constexpr int buttonSize = 24;
    static constexpr int pitch = 28;  // from one window button to the next

    ShellWindow();

    // The view pages and overlays live in; the whole window under the buttons.
    QWidget* content() const { return content_; }
    // The window's own buttons, placed by `layout` (the desktop's by default).
    void setButtonLayout(const ButtonLayout& layout);
    const ButtonLayout& buttonLayout() const { return layout_; }
    QWidget* button(ButtonLayout::Button kind) const;  // none when the layout leaves it out
    QPoint buttonCentre(ButtonLayout::Button kind) const;
    // The desktop's button layout, read once.
    static ButtonLayout desktopButtonLayout();
    // Starts that read now: it runs a tool whose answer is awaited on a
    // worker, so start-up need not wait for it on the main thread.
    static void readButtonLayoutAhead();

    std::function<void()> onCloseButton;   // the close button and Close window
    std::function<void()> onMinimized;     // after the window is minimised
    std::function<void()> onFrameChanged;  // moved or resized
    // Full-screen transitions: true entering, false leaving; `done` after the change.
    std::function<void(bool entering, bool done)> onFullScreen;

    bool isFullScreenNow() const { return isFullScreen(); }
    void toggleFullScreen();
    void zoom();

protected:
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void changeEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void placeLights();
    QWidget* content_;
    std::vector<QWidget*> buttons_;
    ButtonLayout layout_;
    std::array<QWidget*, 8> grips_{};
    bool wasFullScreen_ = false;
    std::optional<QPoint> pressedAt_;  // a press on the background, until it drags or ends
};

}  // namespace lumra
