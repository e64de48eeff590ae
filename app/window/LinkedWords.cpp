#include "app/window/LinkedWords.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/window/AppFont.h"
#include "app/window/KeyCap.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"

namespace lumra {

LinkedWords::LinkedWords(const QString& link, const QString& rest, std::function<void(LinkedWords&)> perform,
                         QWidget* parent)
    : TextBlock(parent), linkWords_(link), rest_(rest), perform_(std::move(perform)) {
    Pressable::installAccessibility();
    KeyFocus::adopt(this);
    setWrapsToWidth(true);
    setMouseTracking(true);
    render();
}

void LinkedWords::render() {
    ++renders_;
    setText(linkWords_ + rest_, AppFont::lumra(13), qcolor(Theme::dimmed()), 18);
    // Lengths in UTF-16 units, as QString counts them.
    setRuns({{0, int(linkWords_.size()), AppFont::lumra(13, FontWeight::medium), qcolor(Theme::blue())}});
    setAccessibleName(linkWords_);
}

void LinkedWords::setLinkWords(const QString& words) {
    if (words == linkWords_) return;
    linkWords_ = words;
    render();
}

void LinkedWords::setRest(const QString& rest) {
    if (rest == rest_) return;
    rest_ = rest;
    render();
}

QRectF LinkedWords::linkRect() const {
    return {0, 0, KeyCap::width(linkWords_, AppFont::lumra(13, FontWeight::medium)), 18};
}

QString LinkedWords::accessibleHelp() const {
    // Blanks and tabs at the ends go; newlines stay.
    int start = 0, end = int(rest_.size());
    while (start < end && (rest_[start] == ' ' || rest_[start] == '\t')) ++start;
    while (end > start && (rest_[end - 1] == ' ' || rest_[end - 1] == '\t')) --end;
    return rest_.mid(start, end - start);
}

void LinkedWords::mousePressEvent(QMouseEvent* e) { e->accept(); }
void LinkedWords::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (linkRect().contains(e->position())) perform_(*this);
}
void LinkedWords::mouseMoveEvent(QMouseEvent* e) {
    setCursor(linkRect().contains(e->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    TextBlock::mouseMoveEvent(e);
}
void LinkedWords::keyPressEvent(QKeyEvent* e) {
    if (KeyFocus::isPress(*e)) {
        perform_(*this);
        return;
    }
    TextBlock::keyPressEvent(e);
}

void LinkedWords::paintEvent(QPaintEvent* e) {
    TextBlock::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Look::focusRing(), 2));
    p.drawRoundedRect(linkRect().adjusted(-1, 0, 1, 0), 3, 3);
}

}  // namespace lumra
