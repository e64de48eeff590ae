// Before any toolkit header: the toolkit defines `forever` as a macro, a name the settings use.
#include "app/startup/Settings.h"

#include "app/orb/ui/FloatingOrb.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "app/audio/PaletteMeter.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/MainHop.h"
#include "app/orb/ui/CommandBarViews.h"
#include "app/orb/ui/FindRing.h"
#include "app/orb/ui/SphereLayerView.h"
#include "app/orb/ui/SphereShell.h"
#include "app/startup/Log.h"
#include "app/window/AppFont.h"
#include "app/window/PalettePanel.h"
#include "platform/desktop/FloatingWindow.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

namespace {

FloatingOrb* presentedOrb = nullptr;
bool reduceMotionWish = false;

void logf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log::write(line);
}

const char* modeName(FloatingOrb::Mode m) {
    switch (m) {
        case FloatingOrb::Mode::rest: return "rest";
        case FloatingOrb::Mode::speaking: return "speaking";
        case FloatingOrb::Mode::processing: return "processing";
        case FloatingOrb::Mode::chooser: return "chooser";
    }
    return "rest";
}

double textWidth(const std::string& text, double size) {
    QFontMetricsF m(AppFont::lumra(size, FontWeight::medium));
    return m.horizontalAdvance(QString::fromStdString(text));
}

OrbLayout::Rect rectOf(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

QRect qrectOf(const OrbLayout::Rect& r) {
    return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

QScreen* screenAtPoint(QPointF p) {
    for (QScreen* s : QGuiApplication::screens())
        if (QRectF(s->geometry()).contains(p)) return s;
    return nullptr;
}

QScreen* pointerScreen() {
    if (QScreen* s = screenAtPoint(QCursor::pos())) return s;
    const auto all = QGuiApplication::screens();
    return all.isEmpty() ? nullptr : all.first();
}

// The panel's content: the body's shadow where a compositor can blend it.
class OrbContent : public SphereContent {
public:
    using SphereContent::SphereContent;
    std::function<void(QPainter&)> paintBehind;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!paintBehind) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintBehind(p);
    }
};

}  // namespace

void FloatingOrb::setReduceMotion(bool on) { reduceMotionWish = on; }
bool FloatingOrb::reduceMotion() { return reduceMotionWish; }
FloatingOrb* FloatingOrb::presented() { return presentedOrb; }

FloatingOrb::FloatingOrb() : alive_(std::make_shared<bool>(true)) {
    panel_ = std::make_unique<PalettePanel>(QRect(0, 0, 40, 70),
                                            Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    panel_->setWindowTitle("Lumra orb");
    // On Wayland: an overlay layer of the compositor where it offers one.
    FloatingWindow::prepare(panel_.get());
    // Translucent where a compositor blends it; otherwise the window takes the
    // shape of what it shows, so no dark square is ever drawn around the body.
    translucent_ = qGuiApp->platformName() != "xcb" || FloatingWindow::compositorRunning();
    if (translucent_) panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_NoSystemBackground);

    auto* content = new OrbContent(panel_.get());
    content_ = content;
    label_ = new HoverLabel(content_);
    label_->cutToShape = !translucent_;
    label_->hide();
    shell_ = new SphereShell(content_);
    light_ = new SphereLayerView(shell_);
    light_->watchesMainThread = true;
    stack_ = new QWidget(shell_);
    stackLayout_ = new QHBoxLayout(stack_);
    stackLayout_->setContentsMargins(0, 0, 0, 0);
    stackLayout_->setSpacing(6);
    stack_->hide();
    stack_->raise();

    if (translucent_) {
        content->paintBehind = [this](QPainter& p) {
            // Black at 0.2, blurred about 8 points, 4 points down.
            const QRectF body = QRectF(shell_->geometry()).translated(0, 4);
            const double r = motion_.bodyH / 2;
            p.setPen(Qt::NoPen);
            for (int i = 8; i >= 1; --i) {
                QPainterPath path;
                path.addRoundedRect(body.adjusted(-i, -i, i, i), r + i, r + i);
                p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.2 / 8)));
                p.drawPath(path);
            }
            // The caption's own shadow: 0.2, about 4 points, 2 down.
            if (label_->isVisible()) {
                const QRectF caption = QRectF(label_->geometry()).translated(0, 2);
                for (int i = 4; i >= 1; --i) {
                    QPainterPath path;
                    path.addRoundedRect(caption.adjusted(-i, -i, i, i), 11 + i, 11 + i);
                    p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.2 / 4)));
                    p.drawPath(path);
                }
            }
        };
    }

    std::weak_ptr<bool> alive = alive_;
    shell_->onDown = [this, alive] {
        if (alive.lock() && onPointerDown) onMainQueue(alive, [this] { if (onPointerDown) onPointerDown(); });
    };
    shell_->onUp = [this, alive] {
        if (!alive.lock()) return;
        if (docked() && !(dockedClicks_ && dockedClicks_())) return;
        onMainQueue(alive, [this] { if (onPointerUp) onPointerUp(); });
    };
    shell_->onDragBegan = [this, alive] {
        if (!alive.lock()) return;
        dragFrom_.reset();
        dragPointer_.reset();
        dragging_ = true;
        if (onPointerCancel) onMainQueue(alive, [this] { if (onPointerCancel) onPointerCancel(); });
    };
    shell_->onDrag = [this, alive](QPointF p) {
        if (!alive.lock()) return;
        if (!dragFrom_) dragFrom_ = std::make_pair(p, anchor_);
        dragPointer_ = p;
        anchor_ = {dragFrom_->second.x + p.x() - dragFrom_->first.x(), dragFrom_->second.y + p.y() - dragFrom_->first.y()};
        layoutPanel(currentWidth(), false);
        home_ = anchor_;
    };
    shell_->onDragEnded = [this, alive] {
        if (!alive.lock()) return;
        dragging_ = false;
        dragFrom_.reset();
        dragPointer_.reset();
        Settings::setSphereOrigin(Settings::Point{home_.x, home_.y});
        logf("sphere: origin %.1f,%.1f (dragged)", home_.x, home_.y);
    };
    shell_->onHover = [this, alive] {
        if (alive.lock()) shellHovered();
    };
    shell_->onSecondary = [this, alive] {
        if (alive.lock() && !docked()) onMainQueue(alive, [this] { if (onSecondaryClick) onSecondaryClick(); });
    };

    meter_ = std::make_unique<PaletteMeter>(0.16f);
    meter_->onLevel = [this, alive](float level) {
        if (!alive.lock()) return;
        light_->level = level;
    };
    ring_ = std::make_unique<FindRing>();

    noticeTimer_.setSingleShot(true);
    QObject::connect(&noticeTimer_, &QTimer::timeout, [this] {
        if (notice_.expires(noticeFor_)) endNotice();
    });
    parkTimer_.setSingleShot(true);
    QObject::connect(&parkTimer_, &QTimer::timeout, [this] {
        if (parked_ && mode_ == Mode::rest && !notice_.text && !docked()) parkOut("after the close");
    });
    glideTimer_.setTimerType(Qt::PreciseTimer);
    glideTimer_.setInterval(8);
    QObject::connect(&glideTimer_, &QTimer::timeout, [this] {
        const double t = std::min(1.0, (Clock::now() - glideStart_) / 0.3);
        const double k = 0.5 - 0.5 * std::cos(M_PI * t);
        panel_->move(qRound(glideFrom_.x() + (glideTo_.x() - glideFrom_.x()) * k),
                     qRound(glideFrom_.y() + (glideTo_.y() - glideFrom_.y()) * k));
        if (ring_->running()) ring_->recentre(ringCentre());
        if (t >= 1) glideTimer_.stop();
    });
    motionTimer_.setTimerType(Qt::PreciseTimer);
    motionTimer_.setInterval(8);
    QObject::connect(&motionTimer_, &QTimer::timeout, [this] { motionTick(); });

    auto watch = [this](QScreen* s) {
        screenWatch_.push_back(QObject::connect(s, &QScreen::availableGeometryChanged, [this] { screensChanged(); }));
        screenWatch_.push_back(QObject::connect(s, &QScreen::geometryChanged, [this] { screensChanged(); }));
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    screenWatch_.push_back(QObject::connect(qGuiApp, &QGuiApplication::screenAdded, [this, watch](QScreen* s) {
        watch(s);
        screensChanged();
    }));
    screenWatch_.push_back(
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, [this](QScreen*) { screensChanged(); }));

    restHint = [] {
        return OrbLayout::restHint(Settings::holdKey(),
                                   KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).text());
    };
}

FloatingOrb::~FloatingOrb() {
    *alive_ = false;
    for (auto& c : screenWatch_) QObject::disconnect(c);
    if (presentedOrb == this) presentedOrb = nullptr;
    motionTimer_.stop();
    glideTimer_.stop();
    noticeTimer_.stop();
    parkTimer_.stop();
    if (dockHost_) {
        // The content lives in the host's tree while docked; take it back so it dies with the panel.
        content_->setParent(panel_.get());
    }
}

QWidget* FloatingOrb::panel() const { return panel_.get(); }
QWidget* FloatingOrb::content() const { return content_; }

std::vector<WellButton*> FloatingOrb::buttons() const {
    std::vector<WellButton*> out;
    for (int i = 0; i < stackLayout_->count(); ++i)
        if (auto* b = dynamic_cast<WellButton*>(stackLayout_->itemAt(i)->widget())) out.push_back(b);
    return out;
}

bool FloatingOrb::anythingRuns() const {
    return motionTimer_.isActive() || glideTimer_.isActive() || light_->tickerRunning() || ring_->ticking() ||
           meter_->isRunning();
}

std::uint32_t FloatingOrb::windowID() const { return static_cast<std::uint32_t>(panel_->winId()); }

double FloatingOrb::particleClock() const { return light_->clock; }

// --- modes ---

void FloatingOrb::present() {
    presentedOrb = this;
    presentedOnce_ = true;
    apply(Mode::rest, false);
    orderFront();
}

void FloatingOrb::speaking() {
    if (notice_.holds()) {
        clearNotice();
    }
    meter_->resetSignal();
    meter_->start();
    apply(Mode::speaking, true);
}

void FloatingOrb::processing() {
    meter_->stop();
    apply(Mode::processing, true);
}

void FloatingOrb::rest() {
    meter_->stop();
    apply(Mode::rest, true);
}

void FloatingOrb::setLevel(double level) {
    if (mode_ != Mode::speaking) return;
    meter_->push(static_cast<float>(level));
}

void FloatingOrb::chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                          bool check) {
    meter_->stop();
    agents_ = agents;
    pasteHint_ = paste;
    resumable_ = resume;
    checkShown_ = check;
    apply(Mode::chooser, true);
}

void FloatingOrb::setSpeakHint(const std::string& hint) {
    if (hint == speakHint_) return;
    speakHint_ = hint;
    if (mode_ == Mode::speaking) {
        refreshLabel();
        layoutPanel(currentWidth(), false);
    }
}

double FloatingOrb::currentWidth() const { return motion_.running ? motion_.bodyW : motion_.wTo; }

void FloatingOrb::apply(Mode mode, bool animate) {
    const double w0 = motion_.running ? motion_.bodyW : motion_.bodyW;
    const double h0 = motion_.bodyH;
    const Mode old = mode_;
    const bool reuseWells = animate && old == Mode::chooser && mode != Mode::chooser && !reduceMotion();
    const bool keepStack = animate && motion_.fadeOutT >= 0 && mode != Mode::chooser;
    if ((mode == Mode::rest || mode == Mode::speaking) && mode != old) hintWaits_ = shell_->hovered;
    mode_ = mode;
    hovered_.reset();
    if (mode != Mode::rest) ring_->stop();

    if (reuseWells) {
        for (WellButton* b : buttons()) {
            b->represented = nullptr;
            b->onHover = nullptr;
        }
    } else if (!keepStack) {
        clearStack();
    }

    double W = OrbLayout::restSide;
    switch (mode) {
        case Mode::rest:
            shell_->acceptsSpeakClicks = true;
            shell_->allowsMove = !docked();
            break;
        case Mode::speaking:
        case Mode::processing:
            W = OrbLayout::pillWidth;
            shell_->acceptsSpeakClicks = true;
            shell_->allowsMove = false;
            break;
        case Mode::chooser:
            buildBar();
            W = OrbLayout::barWidth(OrbLayout::bar(agents_, pasteHint_.has_value(), resumable_, checkShown_, textWidth));
            shell_->acceptsSpeakClicks = false;
            shell_->allowsMove = false;
            break;
    }
    shell_->setAccessibleName(mode == Mode::speaking ? "Stop capture" : "Start capture");

    using K = SphereLayerView::Kind;
    const K kind = mode == Mode::rest ? K::rest : mode == Mode::speaking ? K::speak : mode == Mode::processing ? K::process : K::chooser;
    if (kind == K::process && light_->kind != K::process) light_->sweepStart = light_->clock;
    light_->kind = kind;
    light_->level = 0;
    light_->update();
    light_->restartTicker();

    refreshLabel();
    const double H = mode == Mode::rest ? OrbLayout::restSide : OrbLayout::openHeight;

    if (!animate || (std::abs(w0 - W) <= 0.5 && std::abs(h0 - H) <= 0.5)) {
        if (reuseWells || keepStack) clearStack();
        stopMotion();
        motion_.set(W, H);
        motion_.wTo = W;
        light_->cornerRadius = H / 2;
        stack_->setVisible(mode == Mode::chooser);
        setStackAlpha(1);
        layoutPanel(W, false);
        syncParked(0);
        if (mode == Mode::rest) settleHome();
        return;
    }

    if (mode == Mode::chooser) {
        stack_->show();
        setStackAlpha(0);
    } else if (!keepStack && !reuseWells) {
        stack_->hide();
    }
    const double a0 = stack_->isVisible() ? stackAlpha_ : 0;
    layoutPanel(std::max(w0, W), false);
    startMotion(W, H, mode == Mode::chooser);
    if (reuseWells) {
        motion_.beginFadeOut(a0);
        light_->grainAlpha = 1 - a0;
    }
    syncParked(0.7);
}

void FloatingOrb::startMotion(double W, double H, bool showStack) {
    if (motion_.start(W, H, showStack, reduceMotion())) {
        motionLast_ = Clock::now();
        motionTimer_.start();
    }
}

void FloatingOrb::stopMotion() {
    motionTimer_.stop();
    motion_.stop();
}

void FloatingOrb::motionTick() {
    const double now = Clock::now();
    const double elapsed = now - motionLast_;
    motionLast_ = now;
    auto f = motion_.tick(elapsed, mode_ == Mode::rest);
    light_->cornerRadius = f.height / 2;
    if (f.stackAlpha) setStackAlpha(*f.stackAlpha);
    if (f.grainAlpha) light_->grainAlpha = *f.grainAlpha;
    if (f.clearStack) {
        clearStack();
        if (mode_ != Mode::chooser) stack_->hide();
    }
    layoutContent();
    if (f.ended) {
        motionTimer_.stop();
        setStackAlpha(1);
        stack_->setVisible(motion_.showsStack && mode_ == Mode::chooser);
        layoutPanel(motion_.bodyW, false);
        if (mode_ == Mode::rest) settleHome();
    }
}

void FloatingOrb::setStackAlpha(double alpha) {
    stackAlpha_ = alpha;
    for (WellButton* b : buttons()) {
        if (b->alpha == alpha) continue;
        b->alpha = alpha;
        b->update();
    }
}

// --- the command bar ---

void FloatingOrb::buildBar() {
    clearStack();
    std::weak_ptr<bool> alive = alive_;
    auto fire = [this, alive](std::function<void()> FloatingOrb::*) {};
    (void)fire;
    for (const auto& spec : OrbLayout::bar(agents_, pasteHint_.has_value(), resumable_, checkShown_, textWidth)) {
        auto* b = new WellButton(stack_);
        b->hoverKey = spec.key;
        b->dimmed = spec.dimmed;
        if (!spec.icon.empty()) b->iconName = QString::fromStdString(spec.icon);
        else b->setText(QString::fromStdString(spec.title));
        b->setFixedSize(static_cast<int>(spec.width), 28);
        b->setHoverWell(QColor::fromRgbF(1, 1, 1, 0.12f));
        const auto label = OrbLayout::choiceLabel(spec.key, pasteHint_, agents_);
        b->setAccessibleName(QString::fromStdString(label.value_or("")));
        b->onHover = [this, alive](const std::optional<std::string>& key) {
            if (alive.lock()) barHover(key);
        };
        const std::string key = spec.key;
        if (key == "resume") b->represented = [this, alive] { if (alive.lock() && onResume) onResume(); };
        else if (key == "paste") b->represented = [this, alive] { if (alive.lock() && onPaste) onPaste(); };
        else if (key == "save") b->represented = [this, alive] { if (alive.lock() && onSave) onSave(); };
        else if (key == "copy") b->represented = [this, alive] { if (alive.lock() && onCopy) onCopy(); };
        else if (key == "cancel") b->represented = [this, alive] { if (alive.lock() && onCancel) onCancel(); };
        else {
            const std::string id = key.substr(5);
            b->represented = [this, alive, id] { if (alive.lock() && onSend) onSend(id); };
        }
        b->alpha = stackAlpha_;
        QObject::connect(b, &QAbstractButton::clicked, [this, b] { wellTapped(b); });
        stackLayout_->addWidget(b);
    }
    stack_->adjustSize();
}

void FloatingOrb::clearStack() {
    motion_.fadeOutT = -1;
    light_->grainAlpha = 1;
    while (QLayoutItem* item = stackLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void FloatingOrb::wellTapped(WellButton* b) {
    const std::string& key = b->hoverKey;
    const std::string name = key == "cancel" ? "discard" : key.rfind("send:", 0) == 0 ? "send to " + key.substr(5) : key;
    // The toolkit hands the click over as it arrives; its age is not known here.
    logf("chooser: %s clicked, event %.0fms old", name.c_str(), 0.0);
    auto action = b->represented;  // the action may rebuild the bar and delete b
    onMainQueue(alive_, [action, name] {
        const double start = Clock::now();
        if (action) action();
        logf("chooser: %s %.0fms", name.c_str(), (Clock::now() - start) * 1000);
    });
}

void FloatingOrb::barHover(const std::optional<std::string>& key) {
    hovered_ = key;
    refreshLabel();
    layoutPanel(currentWidth(), false);
}

// --- label, notices, announcements ---

void FloatingOrb::refreshLabel() {
    labelCenter_ = 0;
    if (notice_.text) {
        label_->setText(QString::fromStdString(*notice_.text));
        label_->show();
        layoutContent();
        return;
    }
    const bool hovering = hovered_.has_value() || shell_->hovered;
    std::string text;
    switch (mode_) {
        case Mode::rest:
            if (hovering && !hintWaits_) text = restHint ? restHint() : "";
            break;
        case Mode::speaking:
            if (hovering && !hintWaits_) text = speakHint_;
            break;
        case Mode::chooser:
            if (hovered_) text = OrbLayout::choiceLabel(hovered_, pasteHint_, agents_).value_or("");
            break;
        case Mode::processing: break;
    }
    label_->setText(QString::fromStdString(text));
    label_->setVisible(!text.empty());
    const double cw = content_->width();
    if (hovered_ && cw > 0) {
        for (WellButton* b : buttons()) {
            if (b->hoverKey != *hovered_) continue;
            const double middle = b->mapTo(content_, QPointF(b->width() / 2.0, 0)).x();
            const double centre = OrbLayout::labelCentre(middle, label_->fittingWidth(), cw);
            labelCenter_ = centre - cw / 2;
            break;
        }
    }
    layoutContent();
}

void FloatingOrb::announce(const std::string& text, bool error) {
    noticeTimer_.stop();
    notice_.show(text, error, Clock::now());
    label_->setText(QString::fromStdString(text));
    label_->show();
    layoutPanel(currentWidth(), false);
    say(text, error);
    syncParked(0);
    if (!error) {
        noticeFor_ = text;
        noticeTimer_.start(static_cast<int>(OrbNotice::transientSeconds * 1000));
    }
}

void FloatingOrb::clearNotice() {
    noticeTimer_.stop();
    notice_.clear();
}

void FloatingOrb::endNotice() {
    clearNotice();
    refreshLabel();
    layoutPanel(currentWidth(), false);
    syncParked(0);
    if (mode_ == Mode::rest) settleHome();
}

void FloatingOrb::personActed(double eventTime) {
    if (notice_.endsOn(eventTime)) endNotice();
}

void FloatingOrb::say(const std::string& text, bool urgent) {
    // Only a running screen reader hears announcements.
    if (!QAccessible::isActive()) return;
    if (speech_.add(text, urgent)) {
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, [this, alive] {
            if (!alive.lock()) return;
            auto f = speech_.flush();
            if (!f) return;
            panel_->setAccessibleName(QString::fromStdString(f->text));
            QAccessibleEvent event(panel_.get(), QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        });
    }
}

// --- placement ---

double FloatingOrb::labelSpan(double) const {
    auto chip = [](const std::string& t) { return OrbLayout::chip(t, textWidth); };
    double span = 0;
    switch (mode_) {
        case Mode::rest: span = chip(restHint ? restHint() : ""); break;
        case Mode::speaking: span = chip(speakHint_); break;
        case Mode::processing: span = 0; break;
        case Mode::chooser: {
            auto bar = OrbLayout::bar(agents_, pasteHint_.has_value(), resumable_, checkShown_, textWidth);
            span = OrbLayout::barLabelSpan(bar, pasteHint_, agents_, textWidth);
            break;
        }
    }
    if (notice_.text) span = std::max(span, chip(*notice_.text));
    return span;
}

void FloatingOrb::layoutPanel(double width, bool glideWanted) {
    glideTimer_.stop();
    if (!placed_) {
        std::optional<OrbLayout::Point> spot;
        if (auto saved = Settings::sphereOrigin()) {
            std::vector<OrbLayout::Rect> areas;
            for (QScreen* s : QGuiApplication::screens()) areas.push_back(rectOf(s->availableGeometry()));
            if (OrbLayout::bodyFits({saved->x, saved->y}, areas)) spot = OrbLayout::Point{saved->x, saved->y};
        }
        if (!spot) {
            QScreen* s = pointerScreen();
            if (!s) return;  // no screen to place on yet; the next layout tries again
            spot = OrbLayout::defaultSpot(rectOf(s->availableGeometry()));
            logf("sphere: origin %.1f,%.1f", spot->x, spot->y);
        }
        anchor_ = home_ = *spot;
        placed_ = true;
    }
    const double w = std::max(width, labelSpan(width));

    if (docked()) {
        const auto f = OrbLayout::dockedFrame(dockHost_->width(), w);
        content_->setGeometry(qrectOf(f));
        layoutContent();
        refreshLabel();
        return;
    }

    QScreen* screen = nullptr;
    if (dragging_ && dragPointer_) screen = screenAtPoint(*dragPointer_);
    if (!screen) screen = screenAtPoint(QPointF(anchor_.x, anchor_.y - 1));
    if (!screen) screen = pointerScreen();
    if (!screen) return;
    auto frame = OrbLayout::panelFrame(anchor_, w, screen->devicePixelRatio());
    frame = OrbLayout::clamp(frame, rectOf(screen->availableGeometry()));
    const auto next = OrbLayout::anchorOf(frame);
    if (placed_ && !dragging_ && (std::abs(next.x - anchor_.x) > 0.5 || std::abs(next.y - anchor_.y) > 0.5))
        logf("sphere: origin %.1f,%.1f", next.x, next.y);
    anchor_ = next;

    const QRect target = qrectOf(frame);
    if (glideWanted && panel_->isVisible() && panel_->size() == target.size()) {
        glide(panel_->geometry(), target);
    } else {
        panel_->setGeometry(target);
    }
    content_->setGeometry(0, 0, target.width(), target.height());
    layoutContent();
    // The caption follows a hovered button to where the layout put it.
    refreshLabel();
    if (!parkedOut_ && presentedOnce_) orderFront();
    if (ring_->running()) ring_->recentre(QPointF(frame.x + frame.width / 2, frame.y + frame.height - 40));
}

void FloatingOrb::glide(const QRect& from, const QRect& to) {
    glideFrom_ = from;
    glideTo_ = to;
    glideStart_ = Clock::now();
    glideTimer_.start();
}

void FloatingOrb::layoutContent() {
    const int cw = content_->width();
    const int w = static_cast<int>(std::round(motion_.bodyW));
    const int h = static_cast<int>(std::round(motion_.bodyH));
    const int ch = content_->height() > 0 ? content_->height() : static_cast<int>(OrbLayout::panelHeight);
    // The body's centre sits 40 above the panel's bottom.
    shell_->setGeometry(static_cast<int>(std::round(cw / 2.0 - w / 2.0)), static_cast<int>(std::round(ch - 40 - h / 2.0)),
                        w, h);
    light_->setGeometry(0, 0, w, h);
    if (stack_->isVisible() || stackLayout_->count()) {
        const QSize s = stackLayout_->sizeHint();
        stack_->setGeometry((w - s.width()) / 2, (h - 28) / 2, s.width(), 28);
    }
    const int lw = label_->fittingWidth();
    // The label's bottom is 8 points above the body's top (68 above the panel's bottom).
    label_->setGeometry(static_cast<int>(std::round(cw / 2.0 + labelCenter_ - lw / 2.0)), ch - 68 - 22, lw, 22);
    content_->update();
    updateShape();
}

void FloatingOrb::updateShape() {
    if (docked()) return;
    QRegion region(shell_->geometry(), QRegion::Rectangle);
    const QRect body = shell_->geometry();
    const int r = body.height() / 2;
    // A pill: two round ends and the middle.
    region = QRegion(body.adjusted(r, 0, -r, 0));
    region += QRegion(QRect(body.x(), body.y(), 2 * r, body.height()), QRegion::Ellipse);
    region += QRegion(QRect(body.right() + 1 - 2 * r, body.y(), 2 * r, body.height()), QRegion::Ellipse);
    if (label_->isVisible()) region += label_->shape().translated(label_->pos());
    if (translucent_)
        FloatingWindow::setInputRegion(panel_.get(), region);
    else
        panel_->setMask(region);
}

void FloatingOrb::orderFront() {
    const bool wasVisible = panel_->isVisible();
    panel_->show();
    panel_->raise();
    if (!wasVisible) {
        FloatingWindow::joinAllDesktops(panel_.get());
        updateShape();
    }
    if (!watching_) {
        watching_ = true;
        std::weak_ptr<bool> alive = alive_;
        FloatingWindow::watchVisibility(panel_.get(), [this, alive](bool visible) {
            if (!alive.lock() || docked()) return;
            if (visible && unaccountedOut_) {
                unaccountedOut_ = false;
                Log::write("sphere: visible again (" + whereabouts() + ")");
            } else if (!visible && !parkedOut_ && !unaccountedOut_) {
                unaccountedOut_ = true;
                Log::write("sphere: not visible, not parked (" + whereabouts() + ")");
            }
        });
    }
}

std::string FloatingOrb::whereabouts() const {
    char at[64];
    std::snprintf(at, sizeof at, "at %.0f,%.0f", anchor_.x, anchor_.y);
    return std::string("mode ") + modeName(mode_) + ", ordered " + (panel_->isVisible() ? "in" : "out") + ", " + at;
}

void FloatingOrb::settleHome() {
    if (!placed_ || mode_ != Mode::rest || dragging_ || docked()) return;
    std::vector<OrbLayout::Rect> screens;
    for (QScreen* s : QGuiApplication::screens()) screens.push_back(rectOf(s->geometry()));
    if (!OrbLayout::onAScreen(home_, screens)) {
        std::vector<OrbLayout::Rect> areas;
        for (QScreen* s : QGuiApplication::screens()) areas.push_back(rectOf(s->availableGeometry()));
        auto saved = Settings::sphereOrigin();
        if (saved && OrbLayout::bodyFits({saved->x, saved->y}, areas)) {
            home_ = {saved->x, saved->y};
        } else if (QScreen* s = pointerScreen()) {
            home_ = OrbLayout::defaultSpot(rectOf(s->availableGeometry()));
        }
        movedUnseen_ = true;
        logf("sphere: off every screen, home %.1f,%.1f", home_.x, home_.y);
    }
    if (std::abs(home_.x - anchor_.x) > 0.5 || std::abs(home_.y - anchor_.y) > 0.5) {
        anchor_ = home_;
        layoutPanel(currentWidth(), !movedUnseen_ && !reduceMotion());
    }
    movedUnseen_ = false;
}

void FloatingOrb::screensChanged() {
    // Presented while no screen was attached: the first screen gets the orb.
    if (!placed_ && presentedOnce_) {
        layoutPanel(currentWidth(), false);
        return;
    }
    if (!placed_ || dragging_) return;
    if (auto saved = Settings::sphereOrigin()) {
        if (std::abs(saved->x - home_.x) > 0.5 || std::abs(saved->y - home_.y) > 0.5) {
            home_ = {saved->x, saved->y};
            movedUnseen_ = true;
        }
    }
    std::vector<OrbLayout::Rect> screens;
    for (QScreen* s : QGuiApplication::screens()) screens.push_back(rectOf(s->geometry()));
    if (!OrbLayout::onAScreen(home_, screens)) movedUnseen_ = true;
    if (mode_ == Mode::rest) settleHome();
}

void FloatingOrb::shellHovered() {
    if (!shell_->hovered) hintWaits_ = false;
    // The particles shy from the pointer; the ticker runs only while it is near.
    light_->pointerOver = shell_->hovered;
    if (!light_->tickerRunning()) light_->restartTicker();
    refreshLabel();
    layoutPanel(currentWidth(), false);
}

QPointF FloatingOrb::ringCentre() const {
    const auto c = OrbLayout::bodyCentre(rectOf(panel_->geometry()));
    return {c.x, c.y};
}

// --- parking, docking, the ring ---

void FloatingOrb::setParked(bool parked, const std::string& reason) {
    std::string line = std::string("sphere: park ") + (parked ? "on" : "off");
    if (!reason.empty()) line += " (" + reason + ")";
    Log::write(line);
    parked_ = parked;
    syncParked(0);
}

void FloatingOrb::parkOut(const char* why) {
    if (!parkedOut_) logf("sphere: out (parked, %s)", why);
    parkedOut_ = true;
    ring_->stop();
    panel_->hide();
}

void FloatingOrb::syncParked(double after) {
    parkTimer_.stop();
    if (docked()) return;
    if (parked_ && mode_ == Mode::rest && !notice_.text) {
        if (after > 0)
            parkTimer_.start(static_cast<int>(after * 1000));
        else
            parkOut("at once");
        return;
    }
    if (parkedOut_) {
        parkedOut_ = false;
        if (presentedOnce_) orderFront();
        const std::string why = !parked_ ? "unparked" : notice_.text ? "notice" : modeName(mode_);
        Log::write("sphere: back (" + why + ")");
    }
}

void FloatingOrb::showRing() {
    if (mode_ != Mode::rest || parkedOut_ || !panel_->isVisible()) return;
    ring_->start(ringCentre(), reduceMotion(), panel_.get());
}

void FloatingOrb::dock(DockHost host, std::function<bool()> clicks) {
    dockedClicks_ = std::move(clicks);
    auto* view = static_cast<QWidget*>(host.view());
    if (!view) {
        undock();
        return;
    }
    if (dockHost_ == view) return;
    dockHost_ = view;
    glideTimer_.stop();
    ring_->stop();
    parkTimer_.stop();
    content_->setParent(view);
    content_->show();
    shell_->allowsMove = false;
    panel_->hide();
    layoutPanel(currentWidth(), false);
    Log::write("sphere: docked in the welcome");
}

void FloatingOrb::undock() {
    if (!docked()) return;
    std::optional<OrbLayout::Point> seen;
    if (dockHost_->window() && dockHost_->window()->isVisible()) {
        const QPoint centre = content_->mapToGlobal(QPoint(content_->width() / 2, content_->height() - 40));
        seen = OrbLayout::Point{double(centre.x()), double(centre.y()) + 20};
    } else {
        movedUnseen_ = true;
    }
    dockHost_.clear();
    dockedClicks_ = nullptr;
    content_->setParent(panel_.get());
    content_->show();
    shell_->allowsMove = mode_ == Mode::rest;
    Log::write("sphere: undocked");
    if (seen) anchor_ = *seen;
    layoutPanel(currentWidth(), false);
    syncParked(0);
    if (mode_ == Mode::rest) settleHome();
}

}  // namespace lumra
