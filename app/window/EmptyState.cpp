#include "app/window/EmptyState.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/Look.h"
#include "app/window/Tinted.h"
#include "app/window/WindowIcons.h"

namespace lumra {

EmptyState::EmptyState(const std::string& icon, const QString& title, const QString& text, int width)
    : icon_(WindowIcons::image(icon, 16)), title_(new Label(title, this)), body_(new TextBlock(this)),
      widest_(width + 4) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setLabelFont(AppFont::lumra(13, FontWeight::semibold));
    title_->setColor(Qt::white);
    title_->setAlignment(Qt::AlignCenter);
    title_->setClips(true);
    setText(text);
}

void EmptyState::setText(const QString& text) {
    body_->setText(text, AppFont::lumra(13), qcolor(Theme::dimmed()), 18, Qt::AlignHCenter);
    // The narrowest wrap width that keeps the text's height at its widest.
    const double height = body_->heightFor(widest_);
    if (widest_ > 1) {
        double lo = 0, hi = widest_;
        while (hi - lo > 1) {
            const double mid = std::round((lo + hi) / 2);
            if (body_->heightFor(mid) > height)
                lo = mid;
            else
                hi = mid;
        }
        body_->setWrapWidth(hi);
    } else {
        body_->setWrapWidth(widest_);
    }
    relayout();
}

void EmptyState::relayout() {
    // Badge 36, 12, title 16, 4, text; all centred in a view `widest` wide.
    const int textHeight = int(std::ceil(body_->heightFor(body_->wrapWidth())));
    title_->setGeometry(0, 36 + 12, widest_, 16);
    const int bodyWidth = int(std::ceil(body_->wrapWidth()));
    body_->setGeometry((widest_ - bodyWidth) / 2, 36 + 12 + 16 + 4, bodyWidth, textHeight);
    setFixedSize(widest_, 36 + 12 + 16 + 4 + textHeight);
    recentre();
    update();
}

void EmptyState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF badge((widest_ - 36) / 2.0, 0, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(Look::wellSoft());
    p.drawEllipse(badge);
    p.drawImage(QRectF(badge.center().x() - 8, badge.center().y() - 8, 16, 16),
                Tinted::image(icon_, qcolor(Theme::dimmed())));
}

void EmptyState::place(QWidget* page) {
    page_ = page;
    setParent(page);
    page->installEventFilter(this);
    recentre();
    show();
    raise();
}

void EmptyState::recentre() {
    if (!page_) return;
    const QRect guide(0, 0, page_->width() - 20, page_->height() - 64);
    move(guide.center().x() + 1 - width() / 2, guide.center().y() + 1 - height() / 2);
}

bool EmptyState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) recentre();
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumra
