// Before any Qt header: the settings name a case "forever", which Qt defines as a macro.
#include "app/startup/Settings.h"
#include "app/ink/ui/DrawView.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include "app/ink/AnnotationLog.h"
#include "app/ink/InkStore.h"
#include "app/ink/WindowUnder.h"
#include "app/session/SessionManifest.h"

namespace lumra {

namespace {

QColor qcolor(const Theme::Color& c, double opacity) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * opacity));
}

}  // namespace

std::function<double()>& DrawView::clockShift() {
    static std::function<double()> shift = [] { return 0.0; };
    return shift;
}

std::function<double()>& DrawView::flipHeight() {
    static std::function<double()> height = [] { return 0.0; };
    return height;
}

DrawView::DrawView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    ink_.penWidth = [] { return Settings::penWidth(); };
    ink_.penColor = [] { return Settings::penColor(); };
    ink_.fadeHold = [] { return Settings::fadeHold(); };
    fade_.setInterval(1000 / 30);
    fade_.setTimerType(Qt::PreciseTimer);
    connect(&fade_, &QTimer::timeout, this, [this] {
        ink_.fadeTick();
        changed();
    });
}

InkPoint DrawView::local(QPointF root) const {
    QPointF p = mapFromGlobal(root);
    return {p.x(), p.y()};
}

void DrawView::beginStroke(QPointF root) {
    ink_.start(local(root), AnnotationLog::now());
    changed();
}

void DrawView::extendStroke(QPointF root) {
    auto before = ink_.current().size();
    ink_.extend(local(root));
    if (shaped_ && ink_.current().size() != before && onGrown) {
        // Only the tail of the stroke is new: the shape grows by its pixels,
        // not by a drawing of the whole screen at every move.
        QRectF tail;
        auto& segs = ink_.current();
        for (std::size_t i = segs.size() > 4 ? segs.size() - 4 : 0; i < segs.size(); ++i) {
            double r = segs[i].width / 2 + 1;
            tail |= QRectF(QPointF(std::min(segs[i].from.x, segs[i].to.x) - r, std::min(segs[i].from.y, segs[i].to.y) - r),
                           QPointF(std::max(segs[i].from.x, segs[i].to.x) + r, std::max(segs[i].from.y, segs[i].to.y) + r));
        }
        QRect box = tail.toAlignedRect().intersected(rect());
        if (!box.isEmpty()) {
            QImage part(box.size(), QImage::Format_RGBA8888);
            part.fill(Qt::transparent);
            QPainter p(&part);
            p.translate(-box.topLeft());
            paintInk(p);
            p.end();
            onGrown(QRegion(QBitmap::fromImage(part.createAlphaMask())).translated(box.topLeft()));
        }
    }
    update();
}

void DrawView::endStroke() { finish(std::nullopt); }

void DrawView::finish(std::optional<InkPoint> last) {
    double startHost = ink_.strokeStartHost();
    auto kept = ink_.finish(last);
    if (kept && AnnotationLog::shared().isRecording() && window()) {
        std::vector<InkPoint> screen;
        double h = flipHeight()();
        for (auto p : *kept) {
            QPointF g = mapToGlobal(QPointF(p.x, p.y));
            screen.push_back({g.x(), h - g.y()});
        }
        auto named = WindowUnder::name(screen, InkStore::shared()->skipping());
        double shift = clockShift()();
        auto c = Settings::penColor();
        AnnotationLog::shared().add(StrokeRecord{screen, Settings::penWidth(),
                                                 SessionManifest::hexString(c.red, c.green, c.blue), startHost - shift,
                                                 AnnotationLog::now() - shift, named.app, named.window});
    }
    changed();
}

bool DrawView::undo() {
    if (!ink_.undo()) return false;
    AnnotationLog::shared().undoLast();
    changed();
    return true;
}

void DrawView::clear() {
    ink_.clear();
    changed();
}

void DrawView::resetFadeClock() {
    ink_.resetFadeClock();
    changed();
}

void DrawView::changed() {
    if (ink_.wantsTimer()) {
        if (!fade_.isActive()) fade_.start();
    } else {
        fade_.stop();
    }
    update();
    if (onChanged) onChanged();
}

void DrawView::paintInk(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing, !shaped_);
    auto stroke = [&](const std::vector<InkStrokes::Segment>& segments, QColor color) {
        for (auto& s : segments) {
            p.setPen(QPen(color, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(s.from.x, s.from.y), QPointF(s.to.x, s.to.y));
        }
    };
    for (auto& s : ink_.strokes()) {
        double o = ink_.opacity(s);
        if (o > 0) stroke(s.segments, qcolor(s.color, o));
    }
    if (!ink_.current().empty()) stroke(ink_.current(), qcolor(Settings::penColor(), 1));
}

void DrawView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintInk(p);
}

QImage DrawView::inkImage() const {
    QImage image(size(), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintInk(p);
    return image;
}

QRegion DrawView::inkRegion() const {
    if (!hasInk() && !drawing()) return {};
    return QRegion(QBitmap::fromImage(inkImage().createAlphaMask()));
}

}  // namespace lumra
