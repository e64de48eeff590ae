#include "app/orb/ui/CommandBarViews.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/orb/ui/OrbIcons.h"
#include "app/window/AppFont.h"
#include "app/window/Look.h"

namespace lumra {

WellButton::WellButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
}

void WellButton::setHoverWell(std::optional<QColor> well) {
    // Unset leaves the background as it was.
    if (!well) return;
    hoverWell_ = well;
    update();
}

std::optional<QColor> WellButton::background() const {
    if (!hoverWell_) return std::nullopt;
    return hovered ? QColor::fromRgbF(1, 1, 1, 0.26f) : *hoverWell_;
}

void WellButton::setHover(bool inside) {
    if (inside == hovered) return;
    hovered = inside;
    update();
    if (onHover) onHover(inside ? std::optional<std::string>(hoverKey) : std::nullopt);
}

void WellButton::enterEvent(QEnterEvent*) { setHover(true); }

void WellButton::leaveEvent(QEvent*) { setHover(false); }

void WellButton::paintEvent(QPaintEvent*) {
    if (alpha <= 0.004) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::min(alpha, 1.0));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath well;
    well.addRoundedRect(r, 13.5, 13.5);
    if (auto bg = background()) p.fillPath(well, *bg);
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawPath(well);
    if (iconName) {
        const QColor tint = dimmed ? qcolor(Theme::dimmed()) : QColor(Qt::white);
        QImage icon = OrbIcons::tinted(*iconName, 14, tint, p.device()->devicePixelRatioF());
        p.drawImage(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), icon);
    } else if (!text().isEmpty()) {
        const QFont& font = AppFont::lumra(13, FontWeight::medium);
        p.setFont(font);
        p.setPen(Qt::white);
        // Centred on the letters' optical middle (between cap and x height),
        // not on the line box.
        QFontMetricsF m(font);
        const double optical = (m.capHeight() + m.xHeight()) / 4;
        const double baseline = std::round((height() / 2.0 + optical) * 2) / 2;
        const double w = m.horizontalAdvance(text());
        p.drawText(QPointF((width() - w) / 2, baseline), text());
    }
}

HoverLabel::HoverLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(22);
}

void HoverLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    update();
}

int HoverLabel::fittingWidth() const {
    QFontMetricsF m(AppFont::lumra(11, FontWeight::medium));
    return static_cast<int>(std::ceil(m.horizontalAdvance(text_))) + 20;
}

QRegion HoverLabel::shape() const {
    const QRect r = rect();
    const int round = std::min(r.height(), r.width()) / 2;
    if (round <= 0) return {};
    QRegion pill(r.adjusted(round, 0, -round, 0));
    pill += QRegion(QRect(r.x(), r.y(), 2 * round, r.height()), QRegion::Ellipse);
    pill += QRegion(QRect(r.right() + 1 - 2 * round, r.y(), 2 * round, r.height()), QRegion::Ellipse);
    return pill;
}

void HoverLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (cutToShape) {
        // Exactly the window's shape, every pixel of it opaque.
        p.setClipRegion(shape());
        p.fillRect(rect(), qcolor(Theme::graphite()));
        p.setClipping(false);
    } else {
        QPainterPath pill;
        pill.addRoundedRect(QRectF(rect()), 11, 11);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(pill, qcolor(Theme::graphite()));
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QFont& font = AppFont::lumra(11, FontWeight::medium);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(rect()).adjusted(10, 0, -10, 0), Qt::AlignCenter, text_);
}

}  // namespace lumra
