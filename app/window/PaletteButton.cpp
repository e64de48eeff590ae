#include "app/window/PaletteButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/window/AppFont.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/Tinted.h"
#include "app/window/rules/WellColors.h"

namespace lumra {

namespace {
Theme::Color themeColor(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}
constexpr int imageGap = 4;
}  // namespace

PaletteButton::PaletteButton(QWidget* parent) : QAbstractButton(parent) {
    KeyFocus::adopt(this);
    setAttribute(Qt::WA_Hover);
    setFont(AppFont::lumra(13, FontWeight::medium));
    setCursor(Qt::ArrowCursor);
}

void PaletteButton::setHoverWell(const std::optional<QColor>& color) {
    hoverWell_ = color;
    if (hoverWell_) setFill(hovered_ ? hoverColor(*hoverWell_) : *hoverWell_);
}

QColor PaletteButton::hoverColor(const QColor& color) {
    if (!color.isValid()) return color;
    if (color == qcolor(Theme::well())) return qcolor(Theme::wellHover());
    return qcolor(WellColors::hoverColor(themeColor(color)));
}

void PaletteButton::setFill(const std::optional<QColor>& color) {
    fill_ = color;
    update();
}
void PaletteButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}
void PaletteButton::setBorder(double width, const QColor& color) {
    borderWidth_ = width;
    borderColor_ = color;
    update();
}
void PaletteButton::setTitleStyle(const QFont& font, const QColor& color) {
    setFont(font);
    titleColor_ = color;
    update();
}
void PaletteButton::setImage(const QImage& image, const QColor& tint, ImagePosition position) {
    image_ = image;
    tint_ = tint;
    imagePosition_ = position;
    update();
}

void PaletteButton::applyHover() {
    if (hoverWell_) setFill(hovered_ ? hoverColor(*hoverWell_) : *hoverWell_);
}

void PaletteButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    applyHover();
    QAbstractButton::enterEvent(event);
}
void PaletteButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    applyHover();
    QAbstractButton::leaveEvent(event);
}

void PaletteButton::keyPressEvent(QKeyEvent* event) {
    if (KeyFocus::isPress(*event)) {
        click();
        return;
    }
    // Space presses on the key-down above; the button's own handling would press
    // again on the release.
    if (event->key() == Qt::Key_Space) return;
    QAbstractButton::keyPressEvent(event);
}
void PaletteButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) return;
    QAbstractButton::keyReleaseEvent(event);
}

QSize PaletteButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    int width = int(std::ceil(metrics.horizontalAdvance(text()))) + 24;
    if (!image_.isNull()) width += int(image_.deviceIndependentSize().width()) + imageGap;
    return {width, 28};
}

QRect PaletteButton::titleRect() const {
    QRect r = rect().adjusted(6, 0, -6, 0);
    if (!image_.isNull()) {
        const int room = int(image_.deviceIndependentSize().width()) + imageGap;
        if (imagePosition_ == ImagePosition::leading)
            r.setLeft(r.left() + room);
        else
            r.setRight(r.right() - room);
    }
    return r;
}

QString PaletteButton::shownTitle() const {
    const QFontMetricsF metrics(font());
    const QSizeF imageSize = image_.isNull() ? QSizeF() : image_.deviceIndependentSize();
    const double room = width() - 12 - (image_.isNull() ? 0 : imageSize.width() + imageGap);
    return metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, room));
}

void PaletteButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (fill_) {
        QPainterPath path;
        path.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
        p.fillPath(path, *fill_);
    }
    if (borderWidth_ > 0) {
        const double inset = borderWidth_ / 2;
        QPen pen(borderColor_, borderWidth_);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double r = std::max(0.0, cornerRadius_ - inset);
        p.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), r, r);
    }
    // Title and image as one centred group.
    const QFontMetricsF metrics(font());
    const QString title = shownTitle();
    const double titleWidth = metrics.horizontalAdvance(title);
    const QSizeF imageSize = image_.isNull() ? QSizeF() : image_.deviceIndependentSize();
    const double groupWidth = titleWidth + (image_.isNull() ? 0 : imageSize.width() + (title.isEmpty() ? 0 : imageGap));
    double x = (bounds.width() - groupWidth) / 2;
    auto drawImage = [&] {
        const QRectF target(x, (bounds.height() - imageSize.height()) / 2, imageSize.width(), imageSize.height());
        p.drawImage(target, Tinted::image(image_, tint_));
        x += imageSize.width() + (title.isEmpty() ? 0 : imageGap);
    };
    if (!image_.isNull() && imagePosition_ == ImagePosition::leading) drawImage();
    p.setFont(font());
    p.setPen(isEnabled() ? titleColor_ : QColor(titleColor_.red(), titleColor_.green(), titleColor_.blue(), 90));
    p.drawText(QRectF(x, 0, titleWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += titleWidth + (image_.isNull() ? 0 : imageGap);
    if (!image_.isNull() && imagePosition_ == ImagePosition::trailing) drawImage();
    if (hasFocus()) {
        // The focus ring follows the pill's shape.
        p.setPen(QPen(Look::focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        const double r = std::max(0.0, cornerRadius_ - 1);
        p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), r, r);
    }
}

}  // namespace lumra
