#include "app/pages/MarkGrid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/pages/rules/MarkGridLayout.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/TextStyle.h"

namespace lumra {

// Still view.

StillView::StillView(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StillView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void StillView::setShape(double heightPerWidth, int most) {
    heightPerWidth_ = heightPerWidth > 0 && std::isfinite(heightPerWidth) ? heightPerWidth : 0;
    most_ = most;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(heightPerWidth_ > 0);
    setSizePolicy(policy);
    updateGeometry();
}

int StillView::heightForWidth(int width) const {
    if (heightPerWidth_ <= 0) return QWidget::heightForWidth(width);
    return std::min(most_, int(std::lround(std::max(0, width) * heightPerWidth_)));
}

QSize StillView::sizeHint() const {
    if (heightPerWidth_ <= 0) return QWidget::sizeHint();
    return {0, heightForWidth(width() > 0 ? width() : most_)};
}

void StillView::whenFirstShown(std::function<void()> work) {
    firstShown_ = std::move(work);
    if (firstShown_) update();
}

void StillView::paintEvent(QPaintEvent*) {
    if (firstShown_) {
        auto work = std::move(firstShown_);
        firstShown_ = nullptr;
        work();  // may set the image at once, when it is cached
    }
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    // Fill the view, cropping the picture's long side around its centre.
    const double view = double(width()) / height();
    const double picture = double(image_.width()) / image_.height();
    QRectF source(0, 0, image_.width(), image_.height());
    if (picture > view) {
        const double w = image_.height() * view;
        source = QRectF((image_.width() - w) / 2, 0, w, image_.height());
    } else if (picture < view) {
        const double h = image_.width() / view;
        source = QRectF(0, (image_.height() - h) / 2, image_.width(), h);
    }
    p.drawImage(QRectF(rect()), image_, source);
}

// Tiles.

namespace {

// The card draws the tile's focus ring too: the ring follows the card, and a
// ring drawn by the tile itself would lie under it.
class TileCard : public NonHitView {
public:
    explicit TileCard(MarkTile* tile) : NonHitView(tile), tile_(tile) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = MarkTile::cardRadius;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        p.fillPath(path, Look::groupFill());
        p.setPen(QPen(qcolor(Theme::hairline()), 1));
        p.drawPath(path);
        if (tile_->hasFocus()) {
            p.setPen(QPen(Look::focusRing(), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r - 1, r - 1);
        }
    }

private:
    MarkTile* tile_;
};

}  // namespace

MarkTile::MarkTile(const QString& clock, std::function<void()> action, QWidget* parent)
    : ButtonView("Mark at " + clock, std::move(action), parent), clock_(clock) {
    setFocusRadius(cardRadius);
    box_ = new TileCard(this);
    still_ = new StillView(stillRadius, box_);
    time_ = new Label(clock, this);
    time_->setLabelFont(TextStyles::medium(TextStyle::caption));
    time_->setColor(qcolor(Theme::dimmed()));
    time_->setNonHit(true);
}

QRect MarkTile::focusRect() const { return box_->geometry(); }

void MarkTile::resizeEvent(QResizeEvent* e) {
    ButtonView::resizeEvent(e);
    const double w = width();
    const double inset = MarkGridLayout::inset;
    const double stillHeight = std::max(0.0, w - 2 * inset) * MarkGridLayout::stillRatio;
    const int boxHeight = int(std::lround(stillHeight + 2 * inset));
    box_->setGeometry(0, 0, width(), boxHeight);
    still_->setGeometry(int(inset), int(inset), std::max(0, width() - 2 * int(inset)),
                        std::max(0, boxHeight - 2 * int(inset)));
    time_->setGeometry(0, boxHeight + int(MarkGridLayout::timeGap), width(), int(MarkGridLayout::timeLine));
}

void MarkTile::paintEvent(QPaintEvent*) {}  // the card and its ring are the box's

// No highlight and no drag: the press only waits for its release.
void MarkTile::mousePressEvent(QMouseEvent* e) { e->accept(); }
void MarkTile::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void MarkTile::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

// Grid.

MarkGrid::MarkGrid(std::vector<MarkTile*> tiles, QWidget* parent) : QWidget(parent), tiles_(std::move(tiles)) {
    for (MarkTile* t : tiles_) t->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MarkGrid::heightForWidth(int width) const {
    return int(std::ceil(MarkGridLayout::height(tiles_.size(), width) - 1e-9));
}

QSize MarkGrid::sizeHint() const { return {0, sizedFor_ > 0 ? heightForWidth(int(sizedFor_)) : 0}; }
QSize MarkGrid::minimumSizeHint() const { return {0, 0}; }

void MarkGrid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (width() != sizedFor_) {
        sizedFor_ = width();
        updateGeometry();
    }
    place();
}

void MarkGrid::place() {
    const double w = width();
    if (w <= 0 || tiles_.empty()) return;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const auto f = MarkGridLayout::frame(i, w);
        // Whole-pixel edges from the exact ones, so neighbours never overlap or gap.
        const int x0 = int(std::lround(f.x)), x1 = int(std::lround(f.x + f.width));
        const int y0 = int(std::lround(f.y)), y1 = int(std::lround(f.y + f.height));
        tiles_[i]->setGeometry(x0, y0, x1 - x0, y1 - y0);
    }
}

}  // namespace lumra
