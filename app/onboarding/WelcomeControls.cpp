#include "app/onboarding/WelcomeControls.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/KeyCap.h"
#include "app/window/KeyFocus.h"
#include "app/window/Label.h"
#include "app/window/Look.h"

namespace lumra {

// --- tokens ---

namespace {
QColor white(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QString cssAlign(Qt::Alignment align) {
    if (align & Qt::AlignRight) return "right";
    if (align & Qt::AlignLeft) return "left";
    return "center";
}
}  // namespace

const QFont& WelcomeLook::title() { return AppFont::lumra(22, FontWeight::semibold); }
const QFont& WelcomeLook::foot() { return AppFont::lumra(12, FontWeight::medium); }
const QFont& WelcomeLook::name() { return AppFont::lumra(13, FontWeight::medium); }
const QFont& WelcomeLook::reason() { return AppFont::lumra(12, FontWeight::medium); }
const QFont& WelcomeLook::field() { return AppFont::lumra(15, FontWeight::medium); }
const QColor& WelcomeLook::footColor() {
    static const QColor c = white(0.45);
    return c;
}
const QColor& WelcomeLook::placeholder() {
    static const QColor c = white(0.35);
    return c;
}
const QColor& WelcomeLook::fieldEdge() {
    static const QColor c = white(0.18);
    return c;
}
const QColor& WelcomeLook::track() {
    static const QColor c = white(0.14);
    return c;
}

QColor WelcomeLook::blend(const QColor& color, double share, const QColor& towards) {
    auto mix = [share](double a, double b) { return a + (b - a) * share; };
    QColor out = QColor::fromRgbF(float(mix(color.redF(), towards.redF())), float(mix(color.greenF(), towards.greenF())),
                                  float(mix(color.blueF(), towards.blueF())));
    out.setAlphaF(color.alphaF());
    return out;
}

QString WelcomeLook::words(const QString& text, const QFont& font, const QColor& color, double line,
                           Qt::Alignment align) {
    // A fixed line height is the document's "line-height" in pixels; the font is
    // given whole so the label's own font does not leak in.
    QString body = text.toHtmlEscaped();
    body.replace('\n', "<br>");
    return QStringLiteral("<div style=\"font-family:'%1'; font-size:%2px; font-weight:%3; color:%4; "
                          "line-height:%5px; text-align:%6;\">%7</div>")
        .arg(font.family())
        .arg(font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF())))
        .arg(int(font.weight()))
        .arg(cssColor(color))
        .arg(int(std::lround(line)))
        .arg(cssAlign(align))
        .arg(body);
}

void WelcomeLook::setWords(QLabel* label, const QString& text, const QFont& font, const QColor& color, double line,
                           Qt::Alignment align) {
    label->setTextFormat(Qt::RichText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(align | Qt::AlignTop);
    label->setText(words(text, font, color, line, align));
    label->setAccessibleName(text);
    // A label of a set width is exactly as high as its lines: layouts that size
    // by hints alone would otherwise guess a width of their own for the wrap.
    if (label->minimumWidth() > 0 && label->minimumWidth() == label->maximumWidth())
        label->setFixedHeight(label->heightForWidth(label->minimumWidth()));
    label->updateGeometry();
}

WrappingLabel* WelcomeLook::label(const QString& text, const QFont& font, const QColor& color, double line) {
    auto* l = new WrappingLabel(QString(), font, color);
    l->setFixedWidth(column);
    setWords(l, text, font, color, line, Qt::AlignHCenter);
    return l;
}

// --- button ---

WelcomeButton::WelcomeButton(const QString& title, Style style, std::function<void()> perform, int height, int sides,
                             const QFont& font, const QString& label)
    : style_(style), sides_(sides), wordsFont_(font), height_(height), perform_(std::move(perform)) {
    Pressable::installAccessibility();
    setAttribute(Qt::WA_Hover);
    KeyFocus::adopt(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(height_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (perform_) perform_();
    });
    set(title, style);
    if (!label.isEmpty()) label_ = label;
}

void WelcomeButton::set(const QString& title, std::optional<Style> style) {
    if (style) style_ = *style;
    setText(title);
    width_ = 2 * sides_ + int(std::ceil(KeyCap::width(title, wordsFont_)));
    setFixedWidth(width_);
    updateGeometry();
    update();
}

QColor WelcomeButton::fillColor() const {
    switch (style_) {
    case Style::primary: {
        const QColor blue = qcolor(Theme::blue());
        return hovered_ ? WelcomeLook::blend(blue, 0.12, Qt::black) : blue;
    }
    case Style::secondary: return qcolor(hovered_ ? Theme::wellHover() : Theme::well());
    case Style::link: return Qt::transparent;
    }
    return Qt::transparent;
}

QColor WelcomeButton::titleColor() const {
    if (style_ == Style::link && !hovered_) return qcolor(Theme::dimmed());
    return Qt::white;
}

bool WelcomeButton::accessibilityPress() {
    if (!isEnabled()) return false;
    click();
    return true;
}

void WelcomeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const QRectF r = rect();
    const double radius = r.height() / 2;
    const QColor fill = fillColor();
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
    }
    if (!text().isEmpty()) {
        p.setFont(wordsFont_);
        p.setPen(titleColor());
        p.drawText(r, Qt::AlignCenter, text());
    }
    if (hasFocus()) {
        p.setOpacity(1);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Look::focusRing(), 2));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

void WelcomeButton::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void WelcomeButton::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void WelcomeButton::keyPressEvent(QKeyEvent* e) {
    if (KeyFocus::isPress(*e)) {
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void WelcomeButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(e);
}

// --- permission row ---

namespace {
// A widget that fills its rounded rectangle and, optionally, strokes its edge:
// the card, the dot, the separators.
class Patch : public QWidget {
public:
    Patch(const QColor& fill, double radius, double edge = 0, const QColor& edgeColor = {})
        : fill_(fill), radius_(radius), edge_(edge), edgeColor_(edgeColor) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF r = rect();
        if (edge_ > 0) r.adjust(edge_ / 2, edge_ / 2, -edge_ / 2, -edge_ / 2);
        p.setBrush(fill_);
        p.setPen(edge_ > 0 ? QPen(edgeColor_, edge_) : QPen(Qt::NoPen));
        p.drawRoundedRect(r, radius_, radius_);
    }

private:
    QColor fill_;
    double radius_, edge_;
    QColor edgeColor_;
};
}  // namespace

WelcomeRow::WelcomeRow(const QString& name, const QString& reason, QWidget* parent) : QWidget(parent) {
    setFixedHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    nameLabel_ = new Label(name);
    nameLabel_->setLabelFont(WelcomeLook::name());
    nameLabel_->setColor(Qt::white);
    nameLabel_->setFixedHeight(16);
    reasonLabel_ = new Label();
    reasonLabel_->setLabelFont(WelcomeLook::reason());
    reasonLabel_->setColor(qcolor(Theme::dimmed()));
    reasonLabel_->setFixedHeight(16);
    set(reason);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(nameLabel_);
    texts->addWidget(reasonLabel_);
    row->addLayout(texts, 1);
    row->setAlignment(texts, Qt::AlignVCenter | Qt::AlignLeft);
}

void WelcomeRow::set(const QString& reason) { reasonLabel_->setText(reason); }
const QString& WelcomeRow::reason() const { return reasonLabel_->text(); }
const QString& WelcomeRow::name() const { return nameLabel_->text(); }

void WelcomeRow::show(QWidget* view) {
    if (!view || view == trailing_) return;
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (trailing_) {
        row->removeWidget(trailing_);
        trailing_->hide();
    }
    trailing_ = view;
    // Adopted: a view taken off later stays a hidden child, so it dies with the row.
    view->setParent(this);
    row->addWidget(view, 0, Qt::AlignRight | Qt::AlignVCenter);
    view->show();
}

void WelcomeRow::granted(bool granted, QWidget* otherwise) { show(granted ? allowedState() : otherwise); }

QWidget* WelcomeRow::allowedState() {
    if (!allowedState_) allowedState_ = allowed();
    return allowedState_;
}

QWidget* WelcomeRow::allowed() {
    auto* mark = new QWidget;
    auto* row = new QHBoxLayout(mark);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* dot = new Patch(qcolor(Theme::green()), 4);
    dot->setFixedSize(8, 8);
    dot->setAccessibleName(QString());
    auto* label = new Label("Allowed");
    label->setLabelFont(WelcomeLook::name());
    label->setColor(Qt::white);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return mark;
}

QWidget* WelcomeRow::list(const std::vector<WelcomeRow*>& rows) {
    auto* card = new Patch(Look::groupFill(), 10, 1, qcolor(Theme::hairline()));
    card->setFixedWidth(WelcomeLook::column);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 1, 0, 1);
    stack->setSpacing(0);
    bool first = true;
    for (WelcomeRow* row : rows) {
        if (!first) {
            auto* line = new Patch(qcolor(Theme::hairline()), 0);
            line->setFixedHeight(1);
            line->setObjectName("separator");
            stack->addWidget(line);
        }
        stack->addWidget(row);
        first = false;
    }
    return card;
}

// --- link ---

WelcomeLink::WelcomeLink(const QString& lead, const QString& link, std::function<void()> perform, QWidget* parent)
    : QWidget(parent), lead_(lead), link_(link), perform_(std::move(perform)) {
    Pressable::installAccessibility();
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(KeyFocus::reachesControls() ? Qt::TabFocus : Qt::NoFocus);
    setAccessibleName(lead_ + link_);
}

const QColor& WelcomeLink::lit() {
    static const QColor c = WelcomeLook::blend(qcolor(Theme::blue()), 0.2, Qt::white);
    return c;
}

QColor WelcomeLink::linkColor() const { return hovered_ ? lit() : qcolor(Theme::blue()); }

QSize WelcomeLink::sizeHint() const {
    const double text = KeyCap::width(lead_, WelcomeLook::foot()) + KeyCap::width(link_, WelcomeLook::foot());
    return {int(std::ceil(text)) + 4, WelcomeLook::footLine};
}

double WelcomeLink::textLeft() const {
    // The text is centred; at its own size the view leaves 2 on each side.
    const double text = KeyCap::width(lead_, WelcomeLook::foot()) + KeyCap::width(link_, WelcomeLook::foot());
    return std::max(2.0, std::floor((width() - text) / 2));
}

QRectF WelcomeLink::linkRect() const {
    const double left = textLeft() + KeyCap::width(lead_, WelcomeLook::foot());
    return {left, 0, KeyCap::width(link_, WelcomeLook::foot()), double(height())};
}

void WelcomeLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont& font = WelcomeLook::foot();
    const double top = (height() - WelcomeLook::footLine) / 2.0;
    KeyCap::drawLine(p, lead_, font, WelcomeLook::footColor(), textLeft(), top, WelcomeLook::footLine);
    const QRectF link = linkRect();
    KeyCap::drawLine(p, link_, font, linkColor(), link.left(), top, WelcomeLook::footLine);
    if (hasFocus()) {
        p.setPen(QPen(Look::focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(link.adjusted(-1, 1, 1, -1), 3, 3);
    }
}

void WelcomeLink::hover(bool on) {
    if (on == hovered_) return;
    hovered_ = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void WelcomeLink::mousePressEvent(QMouseEvent* e) { e->accept(); }

void WelcomeLink::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton && linkRect().contains(e->position()) && perform_) perform_();
}

void WelcomeLink::mouseMoveEvent(QMouseEvent* e) {
    hover(linkRect().contains(e->position()));
    QWidget::mouseMoveEvent(e);
}

void WelcomeLink::enterEvent(QEnterEvent* e) {
    hover(linkRect().contains(e->position()));
    QWidget::enterEvent(e);
}

void WelcomeLink::leaveEvent(QEvent* e) {
    hover(false);
    QWidget::leaveEvent(e);
}

void WelcomeLink::keyPressEvent(QKeyEvent* e) {
    if (KeyFocus::isPress(*e)) {
        if (perform_) perform_();
        return;
    }
    QWidget::keyPressEvent(e);
}

void WelcomeLink::focusInEvent(QFocusEvent* e) {
    // Focus comes by Tab alone, and only while Tab reaches controls.
    if (!KeyFocus::reachesControls() || e->reason() == Qt::MouseFocusReason || KeyFocus::isClick()) {
        clearFocus();
        return;
    }
    QWidget::focusInEvent(e);
}

bool WelcomeLink::accessibilityPress() {
    if (perform_) perform_();
    return true;
}

// --- orb host ---

WelcomeOrbHost::WelcomeOrbHost(QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    place();
}

void WelcomeOrbHost::place() {
    if (placing_) return;
    placing_ = true;
    QRegion hits;
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        const QSize s = w->size();
        const int left = int(std::lround((width() - s.width()) / 2.0));
        w->move(left, height - s.height());
        if (w->isVisible() || !isVisible()) hits += QRect(QPoint(left, height - s.height()), s);
    }
    // Only the docked views take the pointer; a click on the empty host reaches
    // whatever lies behind it. An empty mask would mean "no mask", so a host with
    // nothing in it masks itself down to a point outside its bounds.
    setMask(hits.isEmpty() ? QRegion(-1, -1, 1, 1) : hits);
    placing_ = false;
}

void WelcomeOrbHost::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place();
}

void WelcomeOrbHost::childEvent(QChildEvent* e) {
    QWidget::childEvent(e);
    if (e->added() && e->child()->isWidgetType()) e->child()->installEventFilter(this);
    if (e->added() || e->removed()) place();
}

bool WelcomeOrbHost::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched->parent() == this && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show ||
                                      type == QEvent::Hide)) {
        // The docked orb sets its own frame; keep it on the host's bottom centre.
        if (!placing_) place();
    }
    return QWidget::eventFilter(watched, event);
}

// --- progress ---

namespace {
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(WelcomeProgress* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return "Progress";
        if (t == QAccessible::Value) return QString::number(value());
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
    int childCount() const override { return 0; }

private:
    double value() const { return static_cast<WelcomeProgress*>(widget())->share().value_or(0); }
};

QAccessibleInterface* progressFactory(const QString&, QObject* object) {
    if (auto* p = dynamic_cast<WelcomeProgress*>(object)) return new ProgressAccessible(p);
    return nullptr;
}
}  // namespace

WelcomeProgress::WelcomeProgress(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(progressFactory);
        return true;
    }();
    (void)installed;
    setFixedSize(barWidth, 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName("Progress");
    hide();
}

void WelcomeProgress::setShare(std::optional<double> share) {
    share_ = share;
    fillWidth_ = (!share || *share < 0) ? 0 : barWidth * std::min(1.0, *share);
    setVisible(share.has_value());
    update();
}

void WelcomeProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 1, 1);
    p.setClipPath(clip);
    p.fillRect(rect(), WelcomeLook::track());
    if (fillWidth_ > 0) p.fillRect(QRectF(0, 0, fillWidth_, height()), Qt::white);
}

}  // namespace lumra
