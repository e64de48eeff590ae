#include "app/window/Label.h"

#include <QPainter>
#include <cmath>

#include "app/window/AppFont.h"

namespace lumra {

Label::Label(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(AppFont::lumra(13, FontWeight::medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Label::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}
void Label::setColor(const QColor& color) {
    color_ = color;
    update();
}
void Label::setLabelFont(const QFont& font) {
    setFont(font);
    updateGeometry();
    update();
}
void Label::setClips(bool clips) {
    clips_ = clips;
    update();
}
void Label::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QString Label::shownText() const {
    if (clips_) return text_;
    return QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
}

QSize Label::sizeHint() const {
    const QFontMetricsF m(font());
    return {int(std::ceil(m.horizontalAdvance(text_))), int(std::ceil(m.height()))};
}
QSize Label::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {clips_ ? hint.width() : std::min(hint.width(), 12), hint.height()};
}

void Label::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    p.drawText(rect(), int(alignment_), shownText());
}

}  // namespace lumra
