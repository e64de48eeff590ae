#include "app/pages/HowItWorksPictures.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <cmath>

#include "app/orb/ui/SphereLayerView.h"
#include "app/orb/ui/VoiceStringsView.h"
#include "app/pages/rules/HowItWorksRules.h"
#include "app/window/AppFont.h"
#include "app/window/KeyCap.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/TextStyle.h"
#include "app/window/Tinted.h"
#include "app/window/WindowIcons.h"

namespace lumra {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

double widthOf(const std::string& text, const QFont& font) { return KeyCap::width(q(text), font); }

// The field rows' and the mock field's box: a faint fill with a hairline edge.
void drawField(QPainter& p, const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    p.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.08f));
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A rounded well of the command bar, `width` wide (none: as wide as it needs).
class BarWell : public QWidget {
public:
    BarWell() { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12.5, 12.5);
        p.fillPath(path, qcolor(Theme::well()));
        p.setPen(QPen(qcolor(Theme::hairline()), 1));
        p.drawPath(path);
    }
};

BarWell* barWell() {
    auto* w = new BarWell;
    w->setFixedHeight(26);
    return w;
}

BarWell* barButton(const std::string& icon, const QColor& tint) {
    auto* w = barWell();
    w->setFixedWidth(26);
    auto* image = new NonHitImageView(w);
    image->setFixedSize(13, 13);
    image->setPixmap(QPixmap::fromImage(Tinted::image(WindowIcons::image(icon, 13), tint)));
    image->move((26 - 13) / 2, (26 - 13) / 2);
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// TalkingPill

TalkingPill::TalkingPill(QWidget* parent) : ShadowCard(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setLook(qcolor(Theme::graphite()), 16, 1, qcolor(Theme::hairline()));
    setShadow(0.2, 8, 0);
    setFixedSize(pillSize);
    // The orb's strings at four fifths of their size: the 140 × 40 view's
    // drawing, scaled, in a 112 × 32 box.
    scaler_ = new NonHitView(this);
    scaler_->setGeometry(0, 0, pillSize.width(), pillSize.height());
    strings_ = new VoiceStringsView(scaler_);
    strings_->setFixedSize(pillSize);
    strings_->move(0, 0);
    strings_->light()->drawScale = double(pillSize.width()) / VoiceStringsView::size.width();
    strings_->light()->drawReach = 1;
}

TalkingPill::~TalkingPill() {
    if (watched_) watched_->removeEventFilter(this);
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
}

void TalkingPill::previewRunning() {
    forced_ = true;
    updateRunning();
}

void TalkingPill::updateRunning() {
    HowItWorksRules::PillSight sight;
    sight.forced = forced_;
    QWidget* top = window();
    sight.inWindow = top && top != this && top->isWindow();
    sight.windowVisible = sight.inWindow && top->isVisible();
    QWindow* handle = sight.inWindow ? top->windowHandle() : nullptr;
    // This desktop tells a window's exposure, not whether others cover it; a
    // minimised or unmapped window counts as unseen.
    sight.windowExposed = handle && handle->isExposed() && !top->isMinimized();
    sight.shownInTree = isVisible();
    const bool run = HowItWorksRules::pillRuns(sight);
    if (run == strings_->isRunning()) return;
    strings_->setRunning(run);
    strings_->setLevel(HowItWorksRules::pillLevel(run));
    if (run) ++starts_;
}

void TalkingPill::watchWindow() {
    QWidget* top = window();
    if (top == this) top = nullptr;
    QWindow* handle = top ? top->windowHandle() : nullptr;
    if (top == watched_ && handle == watchedHandle_) return;
    if (watched_) watched_->removeEventFilter(this);
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watched_ = top;
    watchedHandle_ = handle;
    if (watched_) watched_->installEventFilter(this);
    if (watchedHandle_) watchedHandle_->installEventFilter(this);
}

void TalkingPill::showEvent(QShowEvent* e) {
    ShadowCard::showEvent(e);
    watchWindow();
    updateRunning();
}

void TalkingPill::hideEvent(QHideEvent* e) {
    ShadowCard::hideEvent(e);
    updateRunning();
}

bool TalkingPill::event(QEvent* e) {
    const bool done = ShadowCard::event(e);
    if (e->type() == QEvent::ParentChange) {
        watchWindow();
        updateRunning();
    }
    return done;
}

bool TalkingPill::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::WinIdChange:
    case QEvent::PlatformSurface:
        if (watched == watched_ && e->type() == QEvent::WinIdChange) watchWindow();
        updateRunning();
        break;
    default: break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// MarkedPage

MarkedPage::MarkedPage(QWidget* parent, bool marked) : QWidget(parent), marked_(marked) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(100, 72);
}

void MarkedPage::paintEvent(QPaintEvent*) {
    static const QColor heading = QColor::fromRgbF(0.812f, 0.812f, 0.812f);
    static const QColor line = QColor::fromRgbF(0.89f, 0.89f, 0.89f);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    auto rounded = [&p](const QRectF& r, double radius, const QColor& c) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, c);
    };
    rounded(rect(), 5, Qt::white);
    rounded({9, 9, 46, 5}, 2.5, heading);
    rounded({9, 19, 76, 4}, 2, line);
    rounded({9, 31, 36, 24}, 3, line);
    rounded({50, 31, 36, 24}, 3, line);
    if (!marked_) return;
    // A loop drawn by hand around the right-hand block: it stops short of its start.
    QPainterPath mark({71.0, 32.8});
    mark.cubicTo({58.6, 32.6}, {46.7, 38.6}, {46.7, 46.3});
    mark.cubicTo({46.7, 54.4}, {57.4, 60.6}, {69.7, 60.5});
    mark.cubicTo({82.3, 60.4}, {91.4, 53.6}, {91.3, 45.6});
    mark.cubicTo({91.2, 37.6}, {80.4, 33.2}, {68.3, 33.5});
    QPen pen(qcolor(Theme::blue()), 2.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
}

// ---------------------------------------------------------------------------
// NoticeMock

NoticeMock::NoticeMock(const std::string& line, const std::vector<std::string>& buttons, QWidget* parent)
    : ShadowCard(parent), line_(line), buttons_(buttons) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setLook(qcolor(Theme::graphite()), 10, 1, qcolor(Theme::hairline()));
    setShadow(0.2, 8, 0);
    setFixedSize(width, buttons_.empty() ? 52 : 78);
}

void NoticeMock::paintEvent(QPaintEvent* e) {
    ShadowCard::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont& name = TextStyles::medium(TextStyle::caption);
    const QFont& text = TextStyles::font(TextStyle::caption);
    // The app's mark: a small blue dot where the desktop shows its icon.
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(Theme::blue()));
    p.drawEllipse(QRectF(9, 7, 8, 8));
    KeyCap::drawLine(p, "Lumra", name, Qt::white, 22, 4, 14);
    // The notification's line, on two lines as the banner wraps it.
    p.setFont(text);
    p.setPen(qcolor(Theme::dimmed()));
    p.drawText(QRectF(9, 20, width - 18, 28), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, q(line_));
    if (buttons_.empty()) return;
    // The buttons share the notification's foot evenly, as the desktop lays them out.
    const double gap = 4, left = 8, span = width - 2 * left;
    const double each = (span - gap * double(buttons_.size() - 1)) / double(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const QRectF r(left + double(i) * (each + gap), 51, each, 19);
        QPainterPath path;
        path.addRoundedRect(r, 5, 5);
        p.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.1f));
        const QString label = q(buttons_[i]);
        KeyCap::drawLine(p, label, text, Qt::white, r.center().x() - KeyCap::width(label, text) / 2, r.top() + 2.5,
                         14);
    }
}

// ---------------------------------------------------------------------------
// FieldMock

FieldMock::FieldMock(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(140, 33);
}

void FieldMock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawField(p, rect());
    const QFont& font = TextStyles::font(TextStyle::body);
    KeyCap::drawLine(p, words, font, Qt::white, 11, 8, 17);
    p.fillRect(QRectF(11 + KeyCap::width(words, font) + 1, 9, 1.5, 15), qcolor(Theme::blue()));
}

// ---------------------------------------------------------------------------
// AppFieldMock

const QFont& AppFieldMock::nameFont() { return TextStyles::font(TextStyle::caption); }
const QFont& AppFieldMock::font() { return AppFont::lumra(12); }
const QFont& AppFieldMock::agentFont() { return AppFont::lumra(12, FontWeight::medium); }
const QFont& AppFieldMock::monoFont() {
    static const QFont mono = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(12);
        return f;
    }();
    return mono;
}

AppFieldMock::AppFieldMock(std::string app, Content content, const std::vector<std::string>& apps, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), content_(std::move(content)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    nameWidth_ = HowItWorksRules::nameColumnWidth(apps, [](const std::string& t) { return widthOf(t, nameFont()); });
    if (content_.kind == Content::Kind::words)
        fieldWidth_ = HowItWorksRules::wordsFieldWidth(
            widthOf(content_.text, content_.monospaced ? monoFont() : font()), content_.caret);
    else
        fieldWidth_ = HowItWorksRules::agentFieldWidth(widthOf(content_.text, agentFont()),
                                                       widthOf(content_.status, font()));
    setFixedSize(int(nameWidth_ + 6 + fieldWidth_), 29);
}

void AppFieldMock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString name = q(app_);
    KeyCap::drawLine(p, name, nameFont(), qcolor(Theme::dimmed()), nameWidth_ - KeyCap::width(name, nameFont()), 7.5,
                     14);
    const double x0 = nameWidth_ + 6;
    drawField(p, {x0, 0, fieldWidth_, 29});
    const QString text = q(content_.text);
    if (content_.kind == Content::Kind::words) {
        const QFont& f = content_.monospaced ? monoFont() : font();
        KeyCap::drawLine(p, text, f, Qt::white, x0 + 8, 7, 15);
        if (content_.caret)
            p.fillRect(QRectF(x0 + 8 + KeyCap::width(text, f) + 1, 8, 1.5, 13), qcolor(Theme::blue()));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(Theme::green()));
        p.drawEllipse(QRectF(x0 + 8, 11.5, 6, 6));
        KeyCap::drawLine(p, text, agentFont(), Qt::white, x0 + 20, 7, 15);
        KeyCap::drawLine(p, q(content_.status), font(), qcolor(Theme::dimmed()),
                         x0 + 20 + KeyCap::width(text, agentFont()) + 5, 7, 15);
    }
}

// ---------------------------------------------------------------------------
// CommandBarMock

const QFont& CommandBarMock::nameFont() { return TextStyles::medium(TextStyle::caption); }

CommandBarMock::CommandBarMock(const std::optional<std::string>& agent, QWidget* parent) : ShadowCard(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setLook(qcolor(Theme::graphite()), 18, 1, qcolor(Theme::hairline()));
    setShadow(0.2, 8, 0);
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(5);
    const QColor white(Qt::white);
    for (const char* icon : {"rl-mic", "rl-check", "rl-copy"}) row->addWidget(barButton(icon, white), 0, Qt::AlignVCenter);
    if (agent) {
        nameWell_ = barWell();
        auto* label = new Label(q(*agent), nameWell_);
        label->setLabelFont(nameFont());
        label->setColor(white);
        label->setNonHit(true);
        const int width = int(HowItWorksRules::nameLabelWidth(KeyCap::width(q(*agent), nameFont())));
        label->setFixedSize(width, 26);
        label->move(10, 0);
        nameWell_->setFixedWidth(width + 20);
        row->addWidget(nameWell_, 0, Qt::AlignVCenter);
    }
    row->addWidget(barButton("rl-x", qcolor(Theme::dimmed())), 0, Qt::AlignVCenter);
    setFixedWidth(int(HowItWorksRules::commandBarWidth(
        agent ? std::optional<double>(HowItWorksRules::nameLabelWidth(KeyCap::width(q(*agent), nameFont())))
              : std::nullopt)));
}

}  // namespace lumra
