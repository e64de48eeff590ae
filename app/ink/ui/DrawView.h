#pragma once
// One screen's ink view: draws the pen strokes the pen hands it (points in
// root coordinates), lets finished strokes fade with a timer that runs only
// while something can fade, and records each stroke finished during a
// capture in the annotation log with the app and window under it.

#include <functional>
#include <optional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "app/ink/InkStrokes.h"

namespace lumra {

class DrawView : public QWidget {
public:
    explicit DrawView(QWidget* parent = nullptr);

    // The shift subtracted from stroke times (the capture's timeline shift).
    static std::function<double()>& clockShift();
    // The height that turns root y (down) into screen y (up): y' = H − y.
    static std::function<double()>& flipHeight();

    // `at`: when the pen went down or up (the Clock); now where not given.
    void beginStroke(QPointF root, std::optional<double> at = std::nullopt);
    void extendStroke(QPointF root);
    void endStroke(std::optional<double> at = std::nullopt);
    bool undo();
    void clear();
    bool hasInk() const { return ink_.hasInk(); }
    bool drawing() const { return ink_.drawing(); }
    void resetFadeClock();

    // The ink as it is drawn now, over a transparent ground.
    QImage inkImage() const;
    // Where ink is (for a window shape where nothing composites).
    QRegion inkRegion() const;
    // Without a compositor a window's partly transparent pixels show dark:
    // the ink is then drawn without antialiasing and the window cut to it.
    void setShaped(bool shaped) { shaped_ = shaped; }
    // Called after every change of what is drawn.
    std::function<void()> onChanged;
    // While a stroke grows in a shaped window: within `box` the shape is
    // now exactly `ink` (what lay there before may have moved away).
    std::function<void(const QRect& box, const QRegion& ink)> onReshaped;

    const InkStrokes& model() const { return ink_; }
    bool fadeTimerRunning() const { return fade_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void finish(std::optional<InkPoint> last, double at);
    void changed();
    void paintInk(QPainter& p) const;
    InkPoint local(QPointF root) const;

    InkStrokes ink_;
    QTimer fade_;
    bool shaped_ = false;
};

}  // namespace lumra
