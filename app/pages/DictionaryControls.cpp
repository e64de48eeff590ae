#include "app/pages/DictionaryControls.h"

#include <QEnterEvent>

#include <QChildEvent>

#include <QCursor>

#include <QAccessible>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/PaletteButton.h"
#include "app/window/TextStyle.h"
#include "app/window/WindowIcons.h"

namespace lumra {

namespace {

QColor dimmedColor() { return qcolor(Theme::dimmed()); }

// A template icon filled with one colour where its shape is.
QImage tinted(const QImage& shape, const QColor& color) {
    QImage out = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

}  // namespace

// ---- Tabs ----------------------------------------------------------------------

Tabs::Tabs(std::vector<Tab> tabs, QWidget* parent) : QWidget(parent), tabs_(std::move(tabs)) {
    setFixedHeight(Look::pillHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 0, 3, 0);
    row->setSpacing(4);
    const QFontMetrics metrics(TextStyles::medium(TextStyle::body));
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        auto* b = new PaletteButton(this);
        b->setCornerRadius(11);
        b->setFixedHeight(22);
        int width = metrics.horizontalAdvance(tabs_[i].title) + 24 + (tabs_[i].icon ? 16 : 0);
        b->setFixedWidth(width);
        b->setText(tabs_[i].title);
        b->setAccessibleName(tabs_[i].title);
        b->setFocusPolicy(Qt::TabFocus);
        QObject::connect(b, &QAbstractButton::clicked, this, [this, i] {
            if (onSelect) onSelect(static_cast<int>(i));
        });
        row->addWidget(b, 0, Qt::AlignVCenter);
        buttons_.push_back(b);
    }
    select(0);
}

void Tabs::select(int index) {
    selected_ = index;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const bool on = static_cast<int>(i) == index;
        const QColor color = on ? QColor(Qt::white) : dimmedColor();
        auto* b = buttons_[i];
        b->setTitleStyle(TextStyles::medium(TextStyle::body), color);
        if (tabs_[i].icon)
            b->setImage(tinted(WindowIcons::image(*tabs_[i].icon, 12), color), color,
                        PaletteButton::ImagePosition::leading);
        b->setHoverWell(on ? qcolor(Theme::blue()) : Look::well());
    }
}

void Tabs::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.setBrush(Look::well());
    p.drawRoundedRect(r, height() / 2.0, height() / 2.0);
}

// ---- IconButton ------------------------------------------------------------------

IconButton::IconButton(const std::string& icon, const QString& label, std::function<void()> perform, QWidget* parent)
    : QAbstractButton(parent), icon_(WindowIcons::image(icon, 15)) {
    setFixedSize(28, 28);
    setProperty("shown", true);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);  // a click never takes the keyboard
    setCursor(Qt::ArrowCursor);
    QObject::connect(this, &QAbstractButton::clicked, this, [perform = std::move(perform)] {
        if (perform) perform();
    });
}

void IconButton::setHovered(bool on) {
    if (hovered_ == on) return;
    hovered_ = on;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    // Inside an unlit row the button is there for the keyboard only.
    if (!property("shown").toBool() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(Theme::hover()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (!icon_.isNull()) {
        QImage shape = tinted(icon_, dimmedColor());
        QRectF target((width() - 15) / 2.0, (height() - 15) / 2.0, 15, 15);
        p.drawImage(target, shape);
    }
    if (hasFocus()) {
        p.setPen(QPen(Look::focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void IconButton::enterEvent(QEnterEvent*) { setHovered(true); }
void IconButton::leaveEvent(QEvent*) { setHovered(false); }

void IconButton::focusInEvent(QFocusEvent* e) {
    QAbstractButton::focusInEvent(e);
    if (onKeyboard) onKeyboard(true);
}

void IconButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    if (onKeyboard) onKeyboard(false);
}

// ---- WordRow ---------------------------------------------------------------------

WordRow::WordRow(const QString& dimmed, const QString& title, const QString& name, bool editable, QWidget* parent)
    : QWidget(parent), dimmed_(dimmed), title_(title) {
    setFixedHeight(40);
    setAccessibleName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(2);
    row->addStretch(1);
    const QString quoted = QString::fromUtf8("\u201C") + name + QString::fromUtf8("\u201D");
    if (editable)
        buttons_.push_back(new IconButton("rl-pencil", "Edit " + quoted, [this] {
            if (onEdit) onEdit();
        }, this));
    buttons_.push_back(new IconButton("rl-trash", "Delete " + quoted, [this] {
        if (onDelete) onDelete();
    }, this));
    for (auto* b : buttons_) {
        row->addWidget(b, 0, Qt::AlignVCenter);
        b->onKeyboard = [this](bool on) {
            if (keyed_ == on) return;
            keyed_ = on;
            apply();
        };
    }
    apply();
}

void WordRow::setHovered(bool on) {
    if (hovered_ == on) return;
    hovered_ = on;
    apply();
}

void WordRow::apply() {
    const bool on = lit();
    for (auto* b : buttons_) {
        // Unlit buttons are invisible and let clicks through to the row; the
        // keyboard can still reach them, which lights the row.
        b->setAttribute(Qt::WA_TransparentForMouseEvents, !on);
        if (!hovered_) b->setHovered(false);
        b->setProperty("shown", on);
        b->update();
    }
    update();
}

int WordRow::titleRoom() const {
    int buttonsWidth = 0;
    for (auto* b : buttons_) buttonsWidth += b->width() + 2;
    return lit() ? width() - 8 - (8 + buttonsWidth + 12 - 2) : width() - 16;
}

QString WordRow::shownTitle() const {
    QFontMetrics m(TextStyles::medium(TextStyle::body));
    return m.elidedText(dimmed_ + title_, Qt::ElideRight, std::max(0, titleRoom()));
}

void WordRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (lit()) {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(Theme::hover()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QFont& font = TextStyles::medium(TextStyle::body);
    p.setFont(font);
    QFontMetrics m(font);
    const QString shown = shownTitle();
    const int baseline = (height() + m.ascent() - m.descent()) / 2;
    // The dimmed part first, then the rest of what fits in white.
    const int split = std::min<int>(dimmed_.size(), shown.size());
    const QString first = shown.left(split), rest = shown.mid(split);
    p.setPen(dimmedColor());
    p.drawText(8, baseline, first);
    p.setPen(Qt::white);
    p.drawText(8 + m.horizontalAdvance(first), baseline, rest);
}

// ---- EditRow ---------------------------------------------------------------------

EditRow::EditRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setFont(TextStyles::medium(TextStyle::body));
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Qt::white);
    field_->setPalette(pal);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet("QLineEdit { background: transparent; color: white; border: none; }");
    hintLabel_ = new NonHitTextField("Return to save", this);
    hintLabel_->setFont(TextStyles::medium(TextStyle::caption));
    QPalette hp = hintLabel_->palette();
    hp.setColor(QPalette::WindowText, qcolor(Theme::dimmed()));
    hintLabel_->setPalette(hp);
    hintLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(field_, 1, Qt::AlignVCenter);
    row->addWidget(hintLabel_, 0, Qt::AlignVCenter);
}

QString EditRow::hint() const { return hintLabel_->text(); }

void EditRow::setHint(const QString& hint) {
    hintLabel_->setText(hint);
    hintLabel_->adjustSize();
}

bool EditRow::isHit(const QPoint& global) const {
    if (!window() || !isVisible()) return false;
    QPoint local = mapFromGlobal(global);
    return rect().adjusted(-2, -2, 2, 2).contains(local);
}

void EditRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(Theme::hover()));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void EditRow::mousePressEvent(QMouseEvent*) {
    if (!field_->hasFocus()) field_->setFocus(Qt::MouseFocusReason);
}

// ---- ListView --------------------------------------------------------------------

ListView::ListView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

std::optional<QPoint> ListView::pointer() const {
    switch (seen_) {
    case Seen::over: return last_;
    case Seen::left: return std::nullopt;
    case Seen::never: break;
    }
    return QCursor::pos();
}

void ListView::watch(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return;
    // A view without tracking swallows the pointer's plain moves; with it they
    // come here through the filter.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
    for (QObject* child : widget->children()) watch(child);
}

void ListView::seen(const QPoint& global) {
    seen_ = Seen::over;
    last_ = global;
    if (onPointer) onPointer();
}

bool ListView::event(QEvent* e) {
    if (e->type() == QEvent::ChildAdded) watch(static_cast<QChildEvent*>(e)->child());
    return QWidget::event(e);
}

bool ListView::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::ChildAdded: watch(static_cast<QChildEvent*>(e)->child()); break;
    case QEvent::MouseMove: seen(static_cast<QMouseEvent*>(e)->globalPosition().toPoint()); break;
    case QEvent::Enter: seen(static_cast<QEnterEvent*>(e)->globalPosition().toPoint()); break;
    default: break;
    }
    return QWidget::eventFilter(watched, e);
}

void ListView::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    seen(e->globalPosition().toPoint());
}
void ListView::enterEvent(QEnterEvent* e) { seen(e->globalPosition().toPoint()); }
void ListView::leaveEvent(QEvent*) {
    seen_ = Seen::left;
    if (onPointer) onPointer();
}

}  // namespace lumra
