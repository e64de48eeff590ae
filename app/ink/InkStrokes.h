#pragma once
// What one overlay's ink view holds and how a stroke is drawn: the points of
// the stroke in progress smoothed with a simulated pen pressure, the chain
// of short round-capped pieces whose width follows that pressure, and the
// finished strokes that fade away a set time after they were drawn. Plain
// C++ so the drawing rules are tested without a window; the view paints
// segments() and runs a fade timer while wantsTimer() holds.
//
// Points are in the view's own coordinates (any orientation).

#include <functional>
#include <optional>
#include <vector>

#include "app/session/StrokeRecord.h"
#include "app/startup/Theme.h"

namespace lumra {

class InkStrokes {
public:
    struct Segment {
        InkPoint from;
        InkPoint to;
        double width = 0;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    struct Stroke {
        std::vector<Segment> segments;
        Theme::Color color;
        double born = 0;  // clock seconds when finished (or the fade last reset)
    };

    // The settings read while drawing, and the clock of the fade.
    std::function<double()> penWidth = [] { return 6.0; };
    std::function<Theme::Color()> penColor = [] { return Theme::Color{}; };
    std::function<double()> fadeHold = [] { return 3.0; };
    std::function<double()> clock;

    void start(InkPoint p, double hostNow);
    void extend(InkPoint q);
    // Finishes the stroke in progress; the points of the kept stroke (none
    // when there was nothing to keep).
    std::optional<std::vector<InkPoint>> finish(std::optional<InkPoint> last);
    // Takes back the newest finished stroke; false when there was none.
    bool undo();
    void clear();
    void resetFadeClock();
    // Removes the strokes that have faded out.
    void fadeTick();

    bool hasInk() const { return !strokes_.empty(); }
    bool drawing() const { return !points_.empty(); }
    bool wantsTimer() const { return fadeHold() > 0 && !strokes_.empty(); }
    double opacity(const Stroke& stroke) const;
    const std::vector<Stroke>& strokes() const { return strokes_; }
    const std::vector<Segment>& current() const { return current_; }
    const std::vector<InkPoint>& points() const { return points_; }
    const std::vector<double>& pressures() const { return pressures_; }
    double strokeStartHost() const { return startHost_; }

    static std::vector<Segment> buildSegments(const std::vector<InkPoint>& points,
                                              const std::vector<double>& pressures, double width);

    static constexpr double fadeOut = 1.2;  // seconds from full ink to none after the hold

private:
    double now() const;

    std::vector<Stroke> strokes_;
    std::vector<InkPoint> points_;
    std::vector<double> pressures_;
    std::vector<Segment> current_;
    double startHost_ = 0;
};

}  // namespace lumra
