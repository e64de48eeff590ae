#include "app/pages/SearchBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/window/Look.h"
#include "app/window/TextStyle.h"

namespace lumra {

MagnifierMark::MagnifierMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(14, 14);
}

void MagnifierMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = width() / 24.0;
    QPen pen(qcolor(Theme::dimmed()), 2 * u);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawEllipse(QRectF(4 * u, 4 * u, 14 * u, 14 * u));
    p.drawLine(QPointF(16.5 * u, 16.5 * u), QPointF(21 * u, 21 * u));
}

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(TextStyles::medium(TextStyle::body));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setPlaceholderText("Search");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, qcolor(Theme::dimmed()));
    setPalette(palette);
    setStyleSheet("QLineEdit { background: transparent; border: none; color: white; }");
    setFocusPolicy(Qt::StrongFocus);
}

SearchBox::SearchBox(QWidget* parent) : QWidget(parent), mark_(new MagnifierMark(this)), field_(new SearchField(this)) {
    setFixedHeight(32);
}

void SearchBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    mark_->move(12, (height() - 14) / 2);
    const int left = 12 + 14 + 8;
    const int h = field_->sizeHint().height();
    field_->setGeometry(left, (height() - h) / 2, std::max(0, width() - left - 12), h);
}

void SearchBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    p.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.06f));
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawPath(path);
}

void SearchBox::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (!field_->hasFocus()) field_->setFocus(Qt::MouseFocusReason);
}

}  // namespace lumra
