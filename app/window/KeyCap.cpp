#include "app/window/KeyCap.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/TextStyle.h"

namespace lumra {

namespace {
const QFont& textFont() { return TextStyles::medium(TextStyle::caption); }  // 11 medium
const QFont& rowText() { return TextStyles::medium(TextStyle::body); }      // 13 medium
const QFont& letterFont() { return AppFont::lumra(14, FontWeight::medium); }
const QFont& titleWord() { return AppFont::lumra(13, FontWeight::medium); }
bool reduceMotion = false;

void roundedFill(QPainter& p, const QRectF& r, double radius, const QColor& c) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, c);
}
void hairline(QPainter& p, const QRectF& r, double radius) {
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

const QColor& KeyCap::fill() {
    static const QColor c = QColor::fromRgbF(0.165f, 0.165f, 0.165f);
    return c;
}
const QColor& KeyCap::litFill() {
    static const QColor c = QColor::fromRgbF(0.208f, 0.208f, 0.208f);
    return c;
}
const QColor& KeyCap::under() {
    static const QColor c = QColor::fromRgbF(0, 0, 0, 0.4f);
    return c;
}

double KeyCap::width(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0;
}

void KeyCap::drawLine(QPainter& p, const QString& text, const QFont& font, const QColor& color, double x, double top,
                      double lineHeight) {
    if (!p.isActive()) return;
    const QFontMetricsF m(font);
    const double ascent = m.ascent(), descent = -m.descent();
    const double baseline = top + (lineHeight - ascent + descent) / 2 + ascent;
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(x, baseline), text);
    p.restore();
}

KeyCapRules::Fonts KeyCap::fonts() {
    auto measure = [](const QFont& f) {
        return [&f](const std::string& s) { return width(q(s), f); };
    };
    return {measure(rowText()), measure(textFont()), measure(titleWord())};
}

KeyCap::KeyCap(const Key& key, Size size, bool alone)
    : key_(key), size_(size), symbolOnly_(KeyCapRules::symbolOnly(key, alone)),
      width_(KeyCapRules::width(key, size, alone, fonts())) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(int(width_), int(KeyCapRules::metrics(size).viewHeight));
    setAccessibleName(q(key.name));
}

QSize KeyCap::sizeHint() const { return {int(width_), int(KeyCapRules::metrics(size_).viewHeight)}; }

void KeyCap::setLit(bool lit) {
    lit_ = lit;
    update();
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto m = KeyCapRules::metrics(size_);
    const double w = QWidget::width(), h = m.capHeight, r = m.radius;
    roundedFill(p, QRectF(0, 1, w, h), r, under());
    roundedFill(p, QRectF(0, 0, w, h), r, lit_ ? litFill() : fill());
    hairline(p, QRectF(0, 0, w, h), m.hairlineRadius);
    const QColor white = Qt::white;
    const QString name = q(key_.name);
    const bool oneGlyph = symbolOnly_ || name.size() == 1;
    const QString glyph = symbolOnly_ ? q(key_.symbol.value_or("")) : name;
    switch (size_) {
    case Size::row:
    case Size::small: {
        const bool row = size_ == Size::row;
        const QFont& font = row ? rowText() : textFont();
        const double gap = row ? 4 : 3, line = row ? 16 : 12;
        const auto words = KeyCapRules::words(key_, symbolOnly_);
        double measured = 0;
        for (std::size_t i = 0; i < words.size(); ++i) measured += width(q(words[i]), font) + (i ? gap : 0);
        double x = (w - measured) / 2;
        for (const auto& word : words) {
            drawLine(p, q(word), font, white, x, (h - line) / 2, line);
            x += width(q(word), font) + gap;
        }
        break;
    }
    case Size::large:
        if (oneGlyph) {
            drawLine(p, glyph, letterFont(), white, (w - width(glyph, letterFont())) / 2, 10, 16);
        } else {
            drawLine(p, name, textFont(), white, 7, 18, 12);
            if (key_.symbol) {
                const QString s = q(*key_.symbol);
                drawLine(p, s, textFont(), white, w - 7 - width(s, textFont()), 5, 12);
            }
        }
        break;
    case Size::title:
        if (oneGlyph) {
            drawLine(p, glyph, titleWord(), white, (w - width(glyph, titleWord())) / 2, 15, 14);
        } else if (key_.symbol) {
            const QString s = q(*key_.symbol);
            drawLine(p, s, titleWord(), white, w - 8 - width(s, titleWord()), 6, 14);
            drawLine(p, name, textFont(), white, 8, 25, 12);
        } else {
            drawLine(p, name, titleWord(), white, 8, 23, 14);
        }
        break;
    }
}

QWidget* KeyCap::row(const std::vector<Key>& keys, Size size) {
    if (keys.size() == 1) return new KeyCap(keys.front(), size, true);
    auto* stack = new QWidget;
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(KeyCapRules::metrics(size).rowSpacing));
    for (const auto& key : keys) layout->addWidget(new KeyCap(key, size, false), 0, Qt::AlignVCenter);
    stack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return stack;
}

QWidget* KeyCap::sentence(const std::vector<Part>& parts, const QFont& font, const QColor& color, double lineHeight,
                          int spacing, Size keys) {
    auto* stack = new QWidget;
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (const auto& part : parts) {
        if (const auto* text = std::get_if<QString>(&part)) {
            auto* label = new Label(*text);
            label->setLabelFont(font);
            label->setColor(color);
            label->setClips(true);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            layout->addWidget(label, 0, Qt::AlignVCenter);
        } else {
            const auto& list = std::get<std::vector<Key>>(part);
            if (!list.empty()) layout->addWidget(row(list, keys), 0, Qt::AlignVCenter);
        }
    }
    stack->setMinimumHeight(int(std::ceil(lineHeight)));
    stack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return stack;
}

// The recording cap.

ListeningCap::ListeningCap(const QString& text, bool note)
    : text_(text), color_(note ? QColor(Qt::white) : qcolor(Theme::dimmed())),
      width_(std::max(28.0, std::ceil(KeyCap::width(text, rowText())) + 16)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(int(width_), 29);
    setAccessibleName(text);
}

void ListeningCap::setReduceMotion(bool on) { reduceMotion = on; }

bool ListeningCap::pulsing() const { return pulse_ && pulse_->state() == QAbstractAnimation::Running; }

void ListeningCap::restartPulse() {
    if (pulse_) {
        pulse_->stop();
        delete pulse_;
        pulse_ = nullptr;
    }
    glow_ = 0;
    if (!isVisible() || reduceMotion) {
        update();
        return;
    }
    // 0 → 1 in 0.6 s and back, for ever.
    pulse_ = new QVariantAnimation(this);
    pulse_->setDuration(1200);
    pulse_->setKeyValueAt(0, 0.0);
    pulse_->setKeyValueAt(0.5, 1.0);
    pulse_->setKeyValueAt(1, 0.0);
    pulse_->setEasingCurve(QEasingCurve::Linear);
    pulse_->setLoopCount(-1);
    QObject::connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Each half eases in and out.
        const double t = v.toDouble();
        glow_ = 0.5 - 0.5 * std::cos(t * M_PI);
        update();
    });
    pulse_->start();
}

void ListeningCap::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    restartPulse();
}
void ListeningCap::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    restartPulse();
}

void ListeningCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    roundedFill(p, QRectF(0, 1, w, 28), 7, KeyCap::under());
    roundedFill(p, QRectF(0, 0, w, 28), 7, KeyCap::fill());
    hairline(p, QRectF(0, 0, w, 28), 6.5);
    KeyCap::drawLine(p, text_, rowText(), color_, (w - KeyCap::width(text_, rowText())) / 2, 6, 16);
    if (glow_ > 0) {
        p.setOpacity(glow_);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0, 0, w, 28).adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    }
}

}  // namespace lumra
