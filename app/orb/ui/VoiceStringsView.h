#pragma once
// The orb's particles as voice strings only, sized like the speaking orb, on
// the host's own background: the sound check and the talking pill.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace lumra {

class SphereLayerView;

class VoiceStringsView : public QWidget {
public:
    static constexpr QSize size{140, 40};

    explicit VoiceStringsView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return size; }

    double level() const;
    void setLevel(double level);
    bool isRunning() const { return running_; }
    void setRunning(bool running);
    SphereLayerView* light() const { return light_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    SphereLayerView* light_;
    bool running_ = false;
};

// The welcome window's orb: particles gather from outside into a sphere,
// settle to where the real orb sits, or burst outwards from a fading disc.
// Never takes a click.
class GatheringOrb : public QWidget {
public:
    explicit GatheringOrb(QWidget* parent = nullptr);
    ~GatheringOrb() override;

    void spread(QPointF point, double scale);
    void startClock(double seconds);
    void gather(double seconds, std::function<void()> done);
    void scatter(double seconds, std::function<void()> done);
    void settle(QPointF point, double scale, double seconds, std::function<void()> done);
    // A disc behind the particles that fades out over `fade` seconds.
    void body(QPointF point, double side, double fade);
    SphereLayerView* light() const { return light_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void run(double from, double to, double seconds, std::function<void()> done);
    void stopTimers();
    SphereLayerView* light_;
    QTimer* arriving_ = nullptr;
    QTimer* settling_ = nullptr;
    QTimer* fading_ = nullptr;
    std::optional<QRectF> disc_;
    double discAlpha_ = 0;
};

}  // namespace lumra
