#include "app/window/WindowParts.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/WindowIcons.h"

namespace lumra {

GroupCard::GroupCard(QWidget* parent) : QWidget(parent) {}

void GroupCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, Look::groupFill());
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawPath(path);
}

Dot::Dot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
void Dot::setColor(const QColor& color) {
    color_ = color;
    update();
}
void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

Label* WindowParts::label(const QString& text, const QColor& color, bool regular) {
    auto* l = new Label(text);
    l->setLabelFont(AppFont::lumra(13, regular ? FontWeight::regular : FontWeight::medium));
    l->setColor(color);
    return l;
}

QWidget* WindowParts::row(const std::vector<QWidget*>& views, QWidget* control, int spacing, int height) {
    auto* row = new QWidget;
    auto* outer = new QHBoxLayout(row);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);  // the stack's standard spacing
    auto* inner = new QHBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(spacing);
    for (QWidget* v : views) inner->addWidget(v, 0, Qt::AlignVCenter);
    outer->addLayout(inner);
    outer->addStretch(1);
    if (control) outer->addWidget(control, 0, Qt::AlignVCenter);
    setRowHeight(row, height);
    return row;
}

QWidget* WindowParts::row(const QString& title, QWidget* control) {
    return row({label(title)}, control, 10, 44);
}

void WindowParts::setRowHeight(QWidget* row, int height) {
    row->setProperty(rowHeightKey, height);
    row->setFixedHeight(height);
}

std::optional<int> WindowParts::rowHeight(const QWidget* row) {
    QVariant v = row->property(rowHeightKey);
    if (!v.isValid()) return std::nullopt;
    return v.toInt();
}

GroupCard* WindowParts::group(const std::vector<QWidget*>& rows, Stack* into) {
    auto* card = new GroupCard;
    Stack* stack = into ? into : new Stack(Qt::Vertical, 0);
    stack->setOrientation(Qt::Vertical);
    stack->setSpacing(0);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(0);
    layout->addWidget(stack);
    fill(stack, rows);
    return card;
}

void WindowParts::fill(Stack* stack, const std::vector<QWidget*>& views) {
    stack->clear();
    for (QWidget* v : views) add(v, stack);
}

GroupCard* WindowParts::scrollingGroup(Stack* stack) {
    auto* card = new GroupCard;
    card->setClips(true);
    stack->setOrientation(Qt::Vertical);
    stack->setSpacing(0);
    auto* scroll = new OverlayScrollView(0);
    auto* doc = new FlippedView;
    auto* docLayout = new QVBoxLayout(doc);
    docLayout->setContentsMargins(0, 0, 0, 0);
    docLayout->setSpacing(0);
    docLayout->addWidget(stack);
    docLayout->addStretch(1);  // the rows start at the top
    scroll->hold(doc);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(scroll);
    card->setFixedHeight(44);
    return card;
}

Stack* WindowParts::pageStack(const std::vector<QWidget*>& views, QWidget* page) {
    auto* stack = new Stack(Qt::Vertical, 14);
    // Up to 680 wide, flush left; it never makes the window grow: its width
    // gives way to the page's.
    stack->setMaximumWidth(Look::readingWidth);
    stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = qobject_cast<QBoxLayout*>(page->layout());
    if (!layout) {
        layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(stack, 0, Qt::AlignTop);
    layout->addStretch(1);
    for (QWidget* v : views) add(v, stack);
    return stack;
}

void WindowParts::add(QWidget* view, Stack* stack) { stack->append(view); }

void WindowParts::pill(PaletteButton* button, std::function<void()> action) {
    button->setCornerRadius(14);
    button->setBorder(1, qcolor(Theme::hairline()));
    button->setHoverWell(Look::well());
    if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
    button->setImagePosition(PaletteButton::ImagePosition::trailing);
    button->setFixedHeight(Look::pillHeight);
    button->setProperty(pillWidthKey, 44);
    button->setFixedWidth(44);
}

void WindowParts::setPill(PaletteButton* button, const QString& title, bool chevron,
                          const std::optional<std::string>& icon, bool primary, bool dim, int sides) {
    const QFont& font = AppFont::lumra(13, FontWeight::medium);
    const QColor color = primary ? qcolor(Theme::graphite()) : dim ? qcolor(Theme::dimmed()) : QColor(Qt::white);
    button->setText(title);
    button->setTitleStyle(font, color);
    button->setHoverWell(primary ? QColor(Qt::white) : Look::well());
    button->setBorder(primary ? 0 : 1, qcolor(Theme::hairline()));
    double extra;
    if (chevron) {
        button->setImage(WindowIcons::image("rl-chevron-small-down", 14), qcolor(Theme::dimmed()),
                         PaletteButton::ImagePosition::trailing);
        extra = 38;
    } else if (icon) {
        button->setImage(WindowIcons::image(*icon, 14), qcolor(Theme::dimmed()), PaletteButton::ImagePosition::leading);
        extra = 42;
    } else {
        button->setImage(QImage(), QColor(), PaletteButton::ImagePosition::trailing);
        extra = 2.0 * sides;
    }
    if (!button->property(pillWidthKey).isValid()) return;  // not made by pill()
    const double titleWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(title));
    const int width = int(std::clamp(titleWidth + extra, 44.0, 260.0));
    button->setProperty(pillWidthKey, width);
    button->setFixedWidth(width);
}

std::optional<int> WindowParts::pillWidth(const QWidget* button) {
    QVariant v = button->property(pillWidthKey);
    if (!v.isValid()) return std::nullopt;
    return v.toInt();
}

Dot* WindowParts::dot(const QColor& color) {
    auto* d = new Dot(color);
    d->setFixedSize(6, 6);
    return d;
}

QWidget* WindowParts::dotSlot(const QColor& color) {
    auto* slot = new QWidget;
    slot->setFixedSize(12, 12);
    auto* d = dot(color);
    d->setParent(slot);
    d->move(3, 3);
    return slot;
}

}  // namespace lumra
