#include "app/window/LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>

#include "app/window/AppFont.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"

namespace lumra {

namespace {
std::function<void(const QUrl&)>& opener() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return open;
}

std::optional<QUrl> parse(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}
}  // namespace

LinkLabel::LinkLabel(const QString& text, const std::optional<QString>& url, QWidget* parent)
    : Label(text, parent), address_(parse(url)) {
    Pressable::installAccessibility();
    setLabelFont(AppFont::lumra(13));
    setColor(qcolor(Theme::dimmed()));
    KeyFocus::adopt(this);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::setOpener(std::function<void(const QUrl&)> open) { opener() = std::move(open); }

bool LinkLabel::open() {
    if (!address_) return false;
    opener()(*address_);
    return true;
}

void LinkLabel::mousePressEvent(QMouseEvent* e) { e->accept(); }
void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    open();  // wherever the button is released
}
void LinkLabel::keyPressEvent(QKeyEvent* e) {
    if (KeyFocus::isPress(*e)) {
        open();
        return;
    }
    Label::keyPressEvent(e);
}

void LinkLabel::paintEvent(QPaintEvent* e) {
    Label::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Look::focusRing(), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

}  // namespace lumra
