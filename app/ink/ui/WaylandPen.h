#pragma once
// The pen on a Wayland session. No client can see another's keys or
// pointer, so the pen is held through the desktop: `lumra pen-start` /
// `lumra pen-stop` bound to a key's press and release in the compositor, or
// the desktop's shortcut portal. While it is held the overlays take the
// pointer and its motion draws, one stroke per hold; undo and clear are
// `lumra pen-undo` / `lumra pen-clear`. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace lumra {

class OverlayWindow;
class InkPen;

class WaylandPen : public QObject {
public:
    static WaylandPen& shared();
    explicit WaylandPen(InkPen& pen);
    ~WaylandPen() override;

    void setOverlays(const std::vector<std::shared_ptr<OverlayWindow>>& overlays);

    // The pen key's press and release.
    void start();
    void stop();
    bool held() const { return held_; }
    bool drawing() const { return drawing_; }

    // A tool command: "pen-start", "pen-stop", "pen-undo", "pen-clear".
    // Answers the tool's line: "ok", else "error: …".
    std::string command(const std::string& name);
    static bool isCommand(const std::string& name);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // A press whose command comes this soon after a release that found the
    // pen not held is that release's press: it holds nothing.
    static constexpr double overtaken = 0.5;
    std::function<double()> now;

private:
    void point(OverlayWindow* overlay, double x, double y);
    void toPen(std::function<void(InkPen&)> step);

    InkPen& pen_;
    std::vector<std::weak_ptr<OverlayWindow>> overlays_;
    bool held_ = false;
    bool drawing_ = false;
    std::optional<double> stopAlone_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
