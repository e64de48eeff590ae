#pragma once
// The floating orb: a small frameless panel above every window on every
// desktop that never takes keyboard focus, with a round particle body at rest,
// a pill while the person speaks or a capture is processed, and a command bar
// when a capture waits for a choice. The capture engine drives it through
// VoiceSphere. Main thread only.
//
// Nothing runs while it rests: the body motion, the glide, the find ring and
// the particle ticker all stop once their work is done.

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orb/BodyMotion.h"
#include "app/orb/OrbLayout.h"
#include "app/orb/OrbNotice.h"
#include "app/orb/VoiceSphere.h"

class QWidget;
class QHBoxLayout;

namespace lumra {

class PaletteMeter;
class SphereShell;
class SphereContent;
class SphereLayerView;
class HoverLabel;
class WellButton;
class FindRing;

class FloatingOrb : public VoiceSphere {
public:
    enum class Mode { rest, speaking, processing, chooser };

    FloatingOrb();
    ~FloatingOrb() override;

    // The orb that last ran present(); none before.
    static FloatingOrb* presented();

    // Left unset by the engine; a press began, a press turned into a drag.
    std::function<void()> onPointerDown;
    std::function<void()> onPointerCancel;
    // The rest hint's text; the composition root gives it the start key's words.
    std::function<std::string()> restHint;

    void present() override;
    void speaking() override;
    void processing() override;
    void rest() override;
    void setLevel(double level) override;
    void say(const std::string& text, bool urgent) override;
    void announce(const std::string& text, bool error) override;
    bool holdsNotice() const override { return notice_.holds(); }
    void personActed(double eventTime) override;
    void chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                 bool check) override;
    void setParked(bool parked, const std::string& reason) override;
    bool parked() const override { return parked_; }
    void showRing() override;
    void dock(DockHost host, std::function<bool()> clicks) override;
    void undock() override;
    std::uint32_t windowID() const override;
    double particleClock() const override;

    bool parkedOut() const { return parkedOut_; }
    // One line for the log: mode, ordered in or out, the anchor.
    std::string whereabouts() const;
    void setSpeakHint(const std::string& hint);
    void clearNotice();

    // What the views show, for the app's log and its tests.
    Mode mode() const { return mode_; }
    QWidget* panel() const;
    QWidget* content() const;
    SphereShell* shell() const { return shell_; }
    SphereLayerView* light() const { return light_; }
    HoverLabel* label() const { return label_; }
    QWidget* stack() const { return stack_; }
    std::vector<WellButton*> buttons() const;
    const BodyMotion& motion() const { return motion_; }
    OrbLayout::Point anchor() const { return anchor_; }
    OrbLayout::Point home() const { return home_; }
    FindRing& ring() const { return *ring_; }
    bool translucent() const { return translucent_; }
    // Whether any of its timers or animations still runs.
    bool anythingRuns() const;
    // The reduce-motion wish of the desktop; off unless set.
    static void setReduceMotion(bool on);
    static bool reduceMotion();
    // One motion step, as the ticker runs it.
    void motionTick();
    // The hover hint of a command-bar key (or none) under the pointer.
    void barHover(const std::optional<std::string>& key);

private:
    void apply(Mode mode, bool animate);
    void buildBar();
    void clearStack();
    void wellTapped(WellButton* button);
    void refreshLabel();
    void layoutPanel(double width, bool glide);
    void layoutContent();
    void updateShape();
    void settleHome();
    void syncParked(double after);
    void parkOut(const char* why);
    void screensChanged();
    void shellHovered();
    void endNotice();
    double labelSpan(double shellWidth) const;
    double currentWidth() const;
    void startMotion(double W, double H, bool showStack);
    void stopMotion();
    void setStackAlpha(double alpha);
    void glide(const QRect& from, const QRect& to);
    QPointF ringCentre() const;
    void orderFront();
    bool docked() const { return !dockHost_.isNull(); }

    std::unique_ptr<QWidget> panel_;
    SphereContent* content_ = nullptr;
    SphereShell* shell_ = nullptr;
    SphereLayerView* light_ = nullptr;
    QWidget* stack_ = nullptr;
    QHBoxLayout* stackLayout_ = nullptr;
    double stackAlpha_ = 1;
    HoverLabel* label_ = nullptr;
    std::unique_ptr<PaletteMeter> meter_;
    std::unique_ptr<FindRing> ring_;
    std::shared_ptr<bool> alive_;

    Mode mode_ = Mode::rest;
    std::optional<std::string> hovered_;
    bool hintWaits_ = false;
    std::vector<AgentOffer> agents_;
    std::optional<std::string> pasteHint_;
    bool resumable_ = false;
    bool checkShown_ = true;
    OrbNotice notice_;
    QTimer noticeTimer_;
    std::string noticeFor_;
    SpeechQueue speech_;
    double labelCenter_ = 0;
    std::string speakHint_ = "Stop";

    OrbLayout::Point anchor_;
    OrbLayout::Point home_;
    bool placed_ = false;
    std::optional<std::pair<QPointF, OrbLayout::Point>> dragFrom_;
    std::optional<QPointF> dragPointer_;
    bool dragging_ = false;
    bool movedUnseen_ = false;
    bool presentedOnce_ = false;
    bool translucent_ = true;
    bool watching_ = false;
    bool unaccountedOut_ = false;

    bool parked_ = false;
    bool parkedOut_ = false;
    QTimer parkTimer_;
    QPointer<QWidget> dockHost_;
    std::function<bool()> dockedClicks_;

    QTimer glideTimer_;
    QRect glideFrom_, glideTo_;
    double glideStart_ = 0;

    BodyMotion motion_;
    QTimer motionTimer_;
    double motionLast_ = 0;
    std::vector<QMetaObject::Connection> screenWatch_;
};

}  // namespace lumra
