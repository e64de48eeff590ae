#pragma once
// The orb's particle drawing: grains on a turning sphere at rest, voice
// strings while speaking, a sweep while processing, none under the command
// bar. Also the voice strings of the sound check and the welcome window's
// gathering orb. Main thread only.
//
// The ticker runs only while something moves: at rest it stops once the
// strings have folded back into the sphere and the pointer is away, so a
// resting orb costs no CPU and its sphere holds still.

#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "app/orb/VoiceParticles.h"

namespace lumra {

class SphereLayerView : public QWidget {
public:
    enum class Kind { rest, speak, process, chooser };

    explicit SphereLayerView(QWidget* parent = nullptr);

    Kind kind = Kind::rest;
    double level = 0;
    bool drawsShell = true;
    double grainAlpha = 1;
    bool watchesMainThread = false;
    double clock = 0;
    double mixW = 0;
    double sweepStart = 0;
    VoiceParticles::Strings strings{};
    double touch = 0;
    QPointF pointer{20, 20};
    bool pointerInside = false;
    bool paused = false;
    // The owner says the pointer is over the view (hover), so the ticker runs.
    bool pointerOver = false;
    std::optional<double> drawScale;
    // How far the strings reach across, as a share of the 140-point view's; by
    // default it follows the width (a view drawn at a smaller scale sets 1).
    std::optional<double> drawReach;
    std::optional<QPointF> drawCentre;
    std::optional<double> arrival;
    double cornerRadius = 20;

    void restartTicker();
    void tick();
    // Ticks per second wanted now; 0 when nothing moves.
    double wantedRate() const;
    bool tickerRunning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    std::optional<double> lastTick_;
};

}  // namespace lumra
