#include "app/pages/PermissionsPanel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/pages/Permissions.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/window/AppFont.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/PalettePanel.h"
#include "app/window/WindowParts.h"
#include "platform/desktop/FloatingWindow.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

namespace {

const QFont& body() { return AppFont::lumra(13, FontWeight::medium); }

constexpr double cornerRadius = 12;

// The panel's ground: graphite with round corners; dragging it moves the panel.
class Ground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.fillPath(path, qcolor(Theme::graphite()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) grab_ = e->globalPosition().toPoint() - window()->pos();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (grab_ && (e->buttons() & Qt::LeftButton)) window()->move(e->globalPosition().toPoint() - *grab_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { grab_.reset(); }

private:
    std::optional<QPoint> grab_;
};

QWidget* separator() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, qcolor(Theme::hairline()));
    line->setPalette(pal);
    return line;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row

PermissionsPanel::Row::Row(const QString& title) {
    setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    dot_ = new Dot(qcolor(Theme::red()));
    dot_->setFixedSize(6, 6);
    title_ = new Label(title);
    title_->setLabelFont(body());
    title_->setColor(Qt::white);
    // The title gives way first; it is cut at the tail.
    title_->setMinimumWidth(0);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    button_ = new PaletteButton;
    button_->setCornerRadius(14);
    button_->setBorder(1, qcolor(Theme::hairline()));
    button_->setHoverWell(Look::well());
    button_->setFixedHeight(Look::pillHeight);
    button_->setFixedWidth(pillWidth_);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    layout->addSpacing(10);
    layout->addWidget(title_, 1, Qt::AlignVCenter);
    layout->addSpacing(12);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
}

void PermissionsPanel::Row::update(bool granted) {
    if (shown_ == granted) return;
    shown_ = granted;
    ++paints_;
    dot_->setColor(qcolor(granted ? Theme::green() : Theme::red()));
    // A granted row still opens the settings; only the word is shorter.
    const QString title = granted ? "Open" : "Open Settings";
    button_->setText(title);
    button_->setTitleStyle(body(), Qt::white);
    const double advance = std::ceil(QFontMetricsF(body()).horizontalAdvance(title));
    pillWidth_ = int(std::clamp(advance + 24, 44.0, 260.0));
    button_->setFixedWidth(pillWidth_);
}

QColor PermissionsPanel::Row::dotColor() const { return dot_->color(); }
QString PermissionsPanel::Row::title() const { return title_->text(); }

// ---------------------------------------------------------------------------
// Panel

PermissionsPanel::PermissionsPanel(Checks checks, Asks asks) : checks_(std::move(checks)), asks_(std::move(asks)) {
    panel_ = std::make_unique<PalettePanel>(QRect(0, 0, width, 3 * rowHeight + 2), Qt::WindowStaysOnTopHint);
    panel_->setWindowTitle("Lumra permissions");
    // Round corners: blended where a compositor draws translucency, else cut
    // out with a window shape so no square ground shows around them.
    const bool translucent = qGuiApp->platformName() != "xcb" || FloatingWindow::compositorRunning();
    if (translucent) panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_NoSystemBackground);

    auto* outer = new QVBoxLayout(panel_.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    content_ = new Ground;
    outer->addWidget(content_);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto* card = new GroupCard;
    card->setFixedWidth(width);
    contentLayout->addWidget(card);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(14, 0, 14, 0);
    stack->setSpacing(0);
    micRow_ = new Row("Microphone");
    screenRow_ = new Row("Screen Recording");
    axRow_ = new Row("Accessibility");
    stack->addWidget(micRow_);
    stack->addWidget(separator());
    stack->addWidget(screenRow_);
    stack->addWidget(separator());
    stack->addWidget(axRow_);

    QObject::connect(micRow_->button(), &QAbstractButton::clicked, panel_.get(), [this] { micTapped(); });
    QObject::connect(screenRow_->button(), &QAbstractButton::clicked, panel_.get(), [this] { screenTapped(); });
    QObject::connect(axRow_->button(), &QAbstractButton::clicked, panel_.get(), [this] { axTapped(); });

    panel_->adjustSize();
    if (!translucent) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), panel_->size()), cornerRadius, cornerRadius);
        panel_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

PermissionsPanel::~PermissionsPanel() {
    *alive_ = false;
    timer_.reset();
    closeWork_.reset();
}

bool PermissionsPanel::mic() const { return checks_.mic ? checks_.mic() : Permissions::micGranted(); }
bool PermissionsPanel::screen() const { return checks_.screen ? checks_.screen() : Permissions::screenGranted(); }
bool PermissionsPanel::accessibility() const {
    return checks_.accessibility ? checks_.accessibility() : Permissions::accessibilityTrusted();
}

bool PermissionsPanel::refreshing() const { return timer_ && timer_->isActive(); }
bool PermissionsPanel::hidePending() const { return closeWork_ && closeWork_->isActive(); }

void PermissionsPanel::refresh() {
    const bool m = mic(), s = screen(), a = accessibility();
    micRow_->update(m);
    screenRow_->update(s);
    axRow_->update(a);
    // Seen all granted while up: hide once, a little later. A permission
    // withdrawn meanwhile does not call it off; only show or hide do.
    if (m && s && a && panel_->isVisible() && !closeWork_) {
        std::weak_ptr<bool> alive = alive_;
        closeWork_ = Timer::once(Queue::main(), hideAfterGranted, [this, alive] {
            if (auto live = alive.lock(); live && *live) hide();
        });
    }
}

void PermissionsPanel::show(QWidget* under) {
    refresh();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return;

    panel_->adjustSize();
    const QSize size = panel_->size();
    const QRect visible = screen->availableGeometry();
    double centre = visible.x() + visible.width() / 2.0;
    // A view counts only when its window is up; the clamping always uses the
    // chosen screen, whichever screen the view is on.
    if (under && under->window() && under->window()->isVisible())
        centre = under->mapToGlobal(QPointF(under->width() / 2.0, 0)).x();
    double x = centre - size.width() / 2.0;
    x = std::max(x, double(visible.x() + screenMargin));
    x = std::min(x, double(visible.x() + visible.width() - size.width() - screenMargin));
    const int y = visible.y() + screenMargin;
    panel_->move(int(std::lround(x)), y);
    const bool wasVisible = panel_->isVisible();
    panel_->show();
    panel_->raise();
    if (!wasVisible) FloatingWindow::joinAllDesktops(panel_.get());

    closeWork_.reset();
    std::weak_ptr<bool> alive = alive_;
    timer_ = Timer::repeating(Queue::main(), refreshEvery, [this, alive] {
        if (auto live = alive.lock(); live && *live) refresh();
    });
}

void PermissionsPanel::hide() {
    timer_.reset();
    closeWork_.reset();
    panel_->hide();
}

QWidget* PermissionsPanel::preview(bool m, bool s, bool a) {
    micRow_->update(m);
    screenRow_->update(s);
    axRow_->update(a);
    panel_->adjustSize();
    return content_;
}

void PermissionsPanel::openPane(const std::string& pane, QWidget* from) {
    if (asks_.openPane) asks_.openPane(pane, from);
    else Permissions::openPane(pane, from);
}

// The microphone here is there or not: there is no question to ask, only the
// sound settings to open.
void PermissionsPanel::micTapped() { openPane(PermissionRules::microphone, micRow_->button()); }

// X11 gives stills of windows without asking, so there is nothing to request.
void PermissionsPanel::screenTapped() { openPane(PermissionRules::screen, screenRow_->button()); }

void PermissionsPanel::axTapped() {
    if (!accessibility() && asks_.requestTrust) asks_.requestTrust();
    openPane(PermissionRules::accessibility, axRow_->button());
}

}  // namespace lumra
