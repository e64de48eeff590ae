#include "app/window/OverlayScrollView.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace lumra {

OverlayScroller::OverlayScroller(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), activeAt_(Clock::now()), fade_(new QTimer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    // Repaints only while the knob is shown or fading.
    fade_->setInterval(33);
    connect(fade_, &QTimer::timeout, this, [this] {
        update();
        if (knobAlpha() <= 0) fade_->stop();
    });
    connect(this, &QScrollBar::valueChanged, this, [this] { wake(); });
    fade_->start();
}

double OverlayScroller::knobAlpha() const {
    if (hovered_ || isSliderDown()) return 1;
    const double rest = Clock::now() - activeAt_;
    if (rest <= holdSeconds) return 1;
    return std::clamp(1 - (rest - holdSeconds) / fadeSeconds, 0.0, 1.0);
}

void OverlayScroller::wake() {
    activeAt_ = Clock::now();
    if (!fade_->isActive()) fade_->start();
    update();
}

void OverlayScroller::follow(QScrollBar* bar) {
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int lo, int hi) {
        setRange(lo, hi);
        setPageStep(bar->pageStep());
        setVisible(hi > lo);
    });
    connect(bar, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    hide();
}

void OverlayScroller::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    wake();
    QScrollBar::enterEvent(e);
}
void OverlayScroller::leaveEvent(QEvent* e) {
    hovered_ = false;
    wake();  // the rest starts when the pointer goes
    QScrollBar::leaveEvent(e);
}

void OverlayScroller::paintEvent(QPaintEvent*) {
    if (maximum() <= minimum()) return;
    const double alpha = knobAlpha();
    if (alpha <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double track = height() - 4;
    const double total = double(maximum() - minimum() + pageStep());
    const double knob = std::max(24.0, track * pageStep() / total);
    const double pos = 2 + (track - knob) * double(value() - minimum()) / double(maximum() - minimum());
    const double w = hovered_ ? 7 : 5;
    QRectF thumb(width() - w - 2, pos, w, knob);
    QPainterPath path;
    path.addRoundedRect(thumb, w / 2, w / 2);
    p.fillPath(path, QColor(255, 255, 255, int(std::lround((hovered_ ? 110 : 80) * alpha))));
}

OverlayScrollView::OverlayScrollView(int gutter, QWidget* parent)
    : QScrollArea(parent), gutter_(gutter), scroller_(new OverlayScroller(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The built-in bar would take room beside the viewport; the overlay one
    // floats over the right edge and drives the same range.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, gutter_, 0);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Transparent over the page's ground, whatever the desktop's palette.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    viewport()->setPalette(clear);
    scroller_->follow(verticalScrollBar());
    placeScroller();
}

void OverlayScrollView::hold(QWidget* view) {
    view->setAutoFillBackground(false);
    QPalette clear = view->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    view->setPalette(clear);
    setWidget(view);
    // The scroll area fills its document by default; here the page's ground shows.
    view->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    scroller_->raise();
}

void OverlayScrollView::placeScroller() {
    scroller_->setGeometry(width() - scroller_->sizeHint().width(), 0, scroller_->sizeHint().width(), height());
    scroller_->raise();
}

void OverlayScrollView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    placeScroller();
}

bool OverlayScrollView::viewportEvent(QEvent* e) {
    const bool handled = QScrollArea::viewportEvent(e);
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize) {
        scroller_->setPageStep(verticalScrollBar()->pageStep());
        scroller_->setVisible(verticalScrollBar()->maximum() > verticalScrollBar()->minimum());
    }
    return handled;
}

}  // namespace lumra
