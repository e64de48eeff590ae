#include "app/onboarding/WelcomeStepViews.h"

#include "app/pages/rules/SessionKeys.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "app/onboarding/WelcomeControls.h"
#include "app/orb/KeyCombo.h"
#include "app/orb/KeyTypes.h"
#include "app/session/SessionManifest.h"
#include "app/startup/Settings.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/rules/KeyCapRules.h"
#include "platform/image/ImageFiles.h"

namespace lumra {

namespace fs = std::filesystem;

// --- keys ---

namespace {
std::string keyName(std::uint32_t code) {
    auto name = KeyCombo::keyText(code);
    return name == "?" ? KeyCapRules::standardKeyName(code) : name;
}
}  // namespace

// The start key as the user can press it: where the keyboard never shows Fn,
// the shortcut stands in for it, so the words name the shortcut.
std::vector<KeyCap::Key> WelcomeKeys::startKeys() {
    // A Wayland session names the desktop's trigger, or the key the person binds.
    if (auto name = SessionKeys::startKeyName(SessionKeys::facts())) return {KeyCap::Key{*name, std::nullopt}};
    return KeyCapRules::holdKeys(pressableKey(Settings::holdKey()), Settings::shortcut(Settings::ShortcutName::dictate),
                                 keyName);
}

KeyCap::Key WelcomeKeys::drawKey() {
    // The key this session holds the pen with, where it is not the modifier.
    if (auto key = sessionPenKey()) return KeyCapKey{*key, std::nullopt};
    return KeyCapRules::drawKey(Settings::drawKey());
}

std::optional<std::string> WelcomeKeys::startKeyName() {
    if (auto name = SessionKeys::startKeyName(SessionKeys::facts())) return name;
    return WelcomeStepRules::startKeyName(pressableKey(Settings::holdKey()),
                                          KeyCombo(Settings::shortcut(Settings::ShortcutName::dictate)).text());
}

QWidget* WelcomeKeys::sentence(const WelcomeSentence& sentence, const QFont& font, const QColor& color,
                               double lineHeight, int spacing, KeyCap::Size keys) {
    std::vector<KeyCap::Part> parts;
    for (const auto& piece : sentence.pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            parts.emplace_back(QString::fromStdString(*text));
        } else if (std::get<WelcomeSentence::Keys>(piece) == WelcomeSentence::Keys::start) {
            parts.emplace_back(startKeys());
        } else {
            parts.emplace_back(std::vector<KeyCap::Key>{drawKey()});
        }
    }
    QWidget* line = KeyCap::sentence(parts, font, color, lineHeight, spacing, keys);
    QString spoken;
    for (const auto& piece : sentence.pieces) {
        QString part;
        if (const auto* text = std::get_if<std::string>(&piece)) {
            part = QString::fromStdString(*text);
        } else if (std::get<WelcomeSentence::Keys>(piece) == WelcomeSentence::Keys::start) {
            part = QString::fromStdString(startKeyName().value_or(""));
        } else {
            part = QString::fromStdString(drawKey().name);
        }
        if (part.isEmpty()) continue;
        if (!spoken.isEmpty()) spoken += ' ';
        spoken += part;
    }
    line->setAccessibleName(spoken);
    return line;
}

QWidget* WelcomeKeys::title(const WelcomeSentence& s) {
    return sentence(s, WelcomeLook::title(), Qt::white, WelcomeLook::titleLine, 10, KeyCap::Size::title);
}

// --- alpha ---

namespace {
QGraphicsOpacityEffect* effectOf(QWidget* view) {
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) return e;
    auto* e = new QGraphicsOpacityEffect(view);
    e->setOpacity(1);
    view->setGraphicsEffect(e);
    return e;
}
}  // namespace

double WelcomeFade::alpha(QWidget* view) {
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) return e->opacity();
    return 1;
}

void WelcomeFade::set(QWidget* view, double alpha) {
    if (!view) return;
    auto* e = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    // Fully opaque views carry no effect: it renders them through a cached
    // picture, which lags behind children that move (the docked orb).
    if (alpha >= 1) {
        if (e) view->setGraphicsEffect(nullptr);
        return;
    }
    if (!e) e = effectOf(view);
    // An earlier fade still running would overwrite the new value.
    for (auto* a : e->findChildren<QPropertyAnimation*>()) a->stop();
    e->setOpacity(alpha);
}

void WelcomeFade::to(QWidget* view, double alpha, int ms, std::function<void()> done) {
    if (!view) {
        if (done) done();
        return;
    }
    auto* e = effectOf(view);
    for (auto* a : e->findChildren<QPropertyAnimation*>()) a->stop();
    if (ms <= 0) {
        set(view, alpha);
        if (done) done();
        return;
    }
    auto* a = new QPropertyAnimation(e, "opacity", e);
    a->setDuration(ms);
    a->setStartValue(e->opacity());
    a->setEndValue(alpha);
    QPointer<QWidget> target(view);
    QObject::connect(a, &QPropertyAnimation::finished, view, [target, alpha, done = std::move(done)] {
        if (target && alpha >= 1) {
            // The effect owns this animation: it goes once the animation is done with.
            QMetaObject::invokeMethod(
                target.data(),
                [target] {
                    auto* e = target ? qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect()) : nullptr;
                    if (e && e->opacity() >= 1 && e->findChildren<QPropertyAnimation*>().isEmpty()) set(target, 1);
                },
                Qt::QueuedConnection);
        }
        if (done) done();
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- the talk field ---

WelcomeField::WelcomeField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(WelcomeLook::field());
    setPlaceholderText("Your words land here.");
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setAccessibleName("Your words");
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::PlaceholderText, WelcomeLook::placeholder());
    p.setColor(QPalette::Highlight, qcolor(Theme::blue()));
    p.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(p);
}

namespace {
class FieldBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ground(Qt::white);
        ground.setAlphaF(0.06f);
        p.setBrush(ground);
        p.setPen(QPen(WelcomeLook::fieldEdge(), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};
}  // namespace

QWidget* WelcomeField::boxed(WelcomeField* field) {
    auto* box = new FieldBox;
    box->setFixedSize(WelcomeLook::column, 112);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(14, 14, 14, 14);
    l->addWidget(field);
    return box;
}

// --- accessibility of the drawn views ---

namespace {
// A role, a label and, for the model row while it shows progress, a value.
class DrawnAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    DrawnAccessible(QWidget* w, QAccessible::Role role, std::optional<double> value)
        : QAccessibleWidget(w, role), value_(value) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && value_) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value_ ? QString::number(*value_) : QString();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QVariant currentValue() const override { return value_.value_or(0); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    std::optional<double> value_;
};

// The model row is a progress indicator while it shows progress, static text
// otherwise; accessibility keeps one interface per view, so it asks each time.
class DoneRowAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit DoneRowAccessible(DoneModelRow* row) : QAccessibleWidget(row, QAccessible::StaticText), row_(row) {}
    QAccessible::Role role() const override {
        return row_->shown().progressRole ? QAccessible::ProgressBar : QAccessible::StaticText;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && row_->shown().progressRole)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return row_->text();
        if (t == QAccessible::Value) return row_->shown().progressRole ? QString::number(row_->shown().value) : QString();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QVariant currentValue() const override { return row_->shown().value; }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    DoneModelRow* row_;
};

class Tile : public QWidget {
public:
    Tile(QImage image, int width, int height) : image_(std::move(image)) { setFixedSize(width, height); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(clip);
        // Scaled proportionally to fit, centred.
        QSizeF s = image_.size();
        s.scale(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

QAccessibleInterface* drawnFactory(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<DoneModelRow*>(object)) return new DoneRowAccessible(row);
    if (dynamic_cast<DrawPicture*>(object) || dynamic_cast<Tile*>(object))
        return new DrawnAccessible(static_cast<QWidget*>(object), QAccessible::Graphic, std::nullopt);
    return nullptr;
}

void installDrawnAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(drawnFactory);
        return true;
    }();
    (void)installed;
}

// At most three lines at a fixed line height, the last cut at the tail.
class ClampedWords : public QWidget {
public:
    ClampedWords(const QString& text, int width) : text_(text) {
        setFixedWidth(width);
        lines_ = layoutLines();
        setFixedHeight(int(lines_.size()) * lineHeight);
        setAccessibleName(text);
    }
    static constexpr int lineHeight = 20;
    static constexpr int maxLines = 3;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            KeyCap::drawLine(p, lines_[i], WelcomeLook::field(), Qt::white, 0, double(i) * lineHeight, lineHeight);
    }

private:
    std::vector<QString> layoutLines() const {
        std::vector<QString> out;
        QTextLayout layout(text_, WelcomeLook::field());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<std::pair<int, int>> spans;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            spans.emplace_back(line.textStart(), line.textLength());
        }
        layout.endLayout();
        const QFontMetricsF metrics(WelcomeLook::field());
        for (std::size_t i = 0; i < spans.size() && int(i) < maxLines; ++i) {
            if (int(i) == maxLines - 1 && spans.size() > std::size_t(maxLines)) {
                out.push_back(metrics.elidedText(text_.mid(spans[i].first), Qt::ElideRight, width()));
            } else {
                out.push_back(text_.mid(spans[i].first, spans[i].second).trimmed());
            }
        }
        return out;
    }
    QString text_;
    std::vector<QString> lines_;
};

void paintCard(QWidget* w, double radius) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Look::groupFill());
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

Swatch::Swatch(const QColor& color, double radius, QSize size) : color_(color), radius_(radius) {
    if (size.isValid()) setFixedSize(size);
}

void Swatch::setColor(const QColor& color) {
    color_ = color;
    update();
}

void Swatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

namespace {
}  // namespace

// --- the mock page ---

DrawPicture::DrawPicture() {
    installDrawnAccessibility();
    setFixedSize(440, 128);
    setAccessibleName("A page to draw on");
}

void DrawPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto white = [](double a) {
        QColor c(Qt::white);
        c.setAlphaF(float(a));
        return c;
    };
    p.setBrush(white(0.06));
    p.setPen(QPen(qcolor(Theme::hairline()), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    p.setPen(Qt::NoPen);
    struct Shape {
        QRectF r;
        double radius, alpha;
    };
    const Shape shapes[] = {
        {{22, 20, 170, 10}, 4, 0.25}, {{22, 40, 320, 7}, 4, 0.12},   {{22, 57, 270, 7}, 4, 0.12},
        {{22, 82, 84, 24}, 12, 0.25}, {{114, 82, 84, 24}, 12, 0.12},
    };
    for (const Shape& s : shapes) {
        p.setBrush(white(s.alpha));
        // A radius larger than half the side reads as a pill, as a layer would clamp it.
        const double r = std::min(s.radius, std::min(s.r.width(), s.r.height()) / 2);
        p.drawRoundedRect(s.r, r, r);
    }
}

// --- the result ---

std::vector<fs::path> DrawResult::windows(const std::vector<fs::path>& marks) {
    if (marks.empty()) return {};
    const fs::path folder = marks.front().parent_path().parent_path();
    std::optional<std::vector<WelcomeStepRules::Annotation>> annotations;
    if (auto session = SessionManifest::read(folder)) {
        annotations.emplace();
        for (const auto& a : session->annotations) annotations->push_back({a.crop, a.windowShot});
    }
    return WelcomeStepRules::windows(marks, annotations, [&](const std::string& relative) -> std::optional<fs::path> {
        // The session is outside input: its paths must stay inside the capture.
        auto path = SessionManifest::resolve(folder, relative);
        std::error_code ec;
        if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
        return path;
    });
}

namespace {
// Tiles are at most 416 wide and 170 high; twice that covers a 2x screen.
constexpr int decodeSide = 832;
}  // namespace

DrawResult::DrawResult(const std::vector<fs::path>& marks, const QString& words) {
    installDrawnAccessibility();
    setFixedWidth(440);
    std::vector<QImage> images;
    for (const auto& url : windows(marks)) {
        if (int(images.size()) == WelcomeStepRules::maxTiles) break;
        // Stills come from the capture folder: decoded bounded, never at a size a header claims.
        QImage image = ImageFiles::thumbnail(url, decodeSide);
        if (!image.isNull()) images.push_back(std::move(image));
    }
    std::vector<std::pair<double, double>> sizes;
    for (const auto& image : images) sizes.emplace_back(image.width(), image.height());
    const auto tiles = WelcomeStepRules::tiles(sizes);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto* tile = new Tile(images[i], tiles.widths[i], tiles.height);
        tile->setAccessibleName(QString("The window under mark %1").arg(i + 1));
        tiles_.push_back(tile);
        row->addWidget(tile, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    if (!images.empty())
        column->addLayout(row);
    else
        delete row;  // no stills: the words alone
    words_ = words.trimmed();
    if (!words_.isEmpty()) column->addWidget(new ClampedWords(words_, 416), 0, Qt::AlignHCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(words_);
}

void DrawResult::paintEvent(QPaintEvent*) { paintCard(this, 10); }

// --- the done step's model row ---

DoneModelRow::DoneModelRow() {
    installDrawnAccessibility();
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dot_ = new Swatch(qcolor(Theme::green()), 4, {8, 8});
    text_ = new Label();
    text_->setLabelFont(WelcomeLook::foot());
    text_->setFixedHeight(16);
    bar_ = new Swatch(WelcomeLook::track(), 2, {96, 4});
    QColor fill(Qt::white);
    fill.setAlphaF(0.8f);
    fill_ = new Swatch(fill, 2, {});
    fill_->setParent(bar_);
    fill_->setGeometry(0, 0, 0, 4);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    // 12 after the text in all, only while the bar shows: a hidden bar leaves
    // the row's ends even.
    afterText_ = new QSpacerItem(4, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addItem(afterText_);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    apply(row_);
}

QString DoneModelRow::text() const { return text_->text(); }

const QColor& DoneModelRow::noModelDot() {
    static const QColor c = [] {
        QColor grey(Qt::white);
        grey.setAlphaF(0.35f);
        return grey;
    }();
    return c;
}

void DoneModelRow::apply(const WelcomeStepRules::DoneRow& shown) {
    row_ = shown;
    text_->setText(QString::fromStdString(shown.text));
    text_->setColor(shown.dimmed ? qcolor(Theme::dimmed()) : QColor(Qt::white));
    dot_->setVisible(shown.dotShown);
    dot_->setColor(shown.dotGreen ? qcolor(Theme::green()) : noModelDot());
    bar_->setVisible(shown.barShown);
    afterText_->changeSize(shown.barShown ? 4 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
    fill_->setGeometry(0, 0, int(std::lround(shown.fill)), 4);
    setAccessibleName(QString::fromStdString(shown.text));
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    adjustSize();
    update();
}

QSize DoneModelRow::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    hint.rwidth() += hint.width() % 2;
    return hint;
}

void DoneModelRow::paintEvent(QPaintEvent*) { paintCard(this, 18); }

}  // namespace lumra
