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

void DrawView::beginStroke(QPointF root, std::optional<double> at) {
    ink_.start(local(root), at.value_or(AnnotationLog::now()));
    changed();
}

namespace {

// Where a segment's pixels can be, round caps included.
QRectF bounds(const InkStrokes::Segment& s) {
    const double r = s.width / 2 + 1;
    return QRectF(QPointF(std::min(s.from.x, s.to.x) - r, std::min(s.from.y, s.to.y) - r),
                  QPointF(std::max(s.from.x, s.to.x) + r, std::max(s.from.y, s.to.y) + r));
}

}  // namespace

void DrawView::extendStroke(QPointF root) {
    const auto before = ink_.current();
    ink_.extend(local(root));
    const auto& after = ink_.current();
    if (shaped_ && onReshaped && after != before) {
        // Each move smooths the stroke's tail again, so more than its newest
        // segment changes: the shape is redrawn where the old or the new
        // segments lie from the first that differs, not across the screen.
        std::size_t same = 0;
        while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
        QRectF changed;
        for (std::size_t i = same; i < before.size(); ++i) changed |= bounds(before[i]);
        for (std::size_t i = same; i < after.size(); ++i) changed |= bounds(after[i]);
        const QRect box = changed.toAlignedRect().intersected(rect());
        if (!box.isEmpty()) {
            QImage part(box.size(), QImage::Format_RGBA8888);
            part.fill(Qt::transparent);
            QPainter p(&part);
            p.translate(-box.topLeft());
            paintInk(p);
            p.end();
            onReshaped(box, QRegion(QBitmap::fromImage(part.createAlphaMask())).translated(box.topLeft()));
        }
    }
    update();
}

void DrawView::endStroke(std::optional<double> at) { finish(std::nullopt, at.value_or(AnnotationLog::now())); }

void DrawView::finish(std::optional<InkPoint> last, double at) {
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
                                                 at - shift, named.app, named.window});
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
