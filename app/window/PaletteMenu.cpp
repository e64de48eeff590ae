#include "app/window/PaletteMenu.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/window/AppFont.h"
#include "app/window/Look.h"
#include "app/window/MenuLook.h"

namespace lumra {

namespace {
std::shared_ptr<PaletteMenu>& currentMenu() {
    static std::shared_ptr<PaletteMenu> menu;
    return menu;
}

constexpr int gap = 6;
constexpr int factWidth = 320;

// A row with its subtitle under the title; chosen like any row.
class DetailRowWidget : public QWidget {
public:
    DetailRowWidget(const QString& title, const QString& subtitle, bool checked, QAction* action)
        : action_(action), checked_(checked) {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 4, 14, 4);
        layout->setSpacing(1);
        auto* t = new QLabel(title);
        t->setFont(AppFont::lumra(13));
        t->setStyleSheet("color: white; background: transparent;");
        auto* s = new QLabel(subtitle);
        s->setFont(AppFont::lumra(11));
        s->setStyleSheet(QString("color: %1; background: transparent;").arg(qcolor(Theme::dimmed()).name(QColor::HexArgb)));
        layout->addWidget(t);
        layout->addWidget(s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(qcolor(Theme::blue()));
            p.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        if (checked_) {
            p.setPen(QPen(Qt::white, 1.6));
            p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16, 8)}));
        }
    }
    void enterEvent(QEnterEvent* e) override {
        update();
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        update();
        QWidget::leaveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!rect().contains(e->position().toPoint())) return;
        // Close the menu first, then run the row, as an ordinary item does.
        QWidget* w = parentWidget();
        while (w && !qobject_cast<QMenu*>(w)) w = w->parentWidget();
        if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
        action_->trigger();
    }

private:
    QAction* action_;
    bool checked_;
};
}  // namespace

PaletteMenu::PaletteMenu() : menu_(std::make_unique<QMenu>()) {
    MenuLook::apply(menu_.get());
}

PaletteMenu* PaletteMenu::current() { return currentMenu().get(); }

QImage PaletteMenu::image(const Lane& lane) {
    if (lane.kind == Lane::Kind::none) return {};
    QImage out(28, 28, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(2);
    out.fill(Qt::transparent);
    if (lane.kind == Lane::Kind::dot) {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(lane.color);
        p.drawEllipse(QRectF(3.5, 3.5, 7, 7));
    }
    return out;
}

QAction* PaletteMenu::add(const QString& title, std::function<void()> action) {
    auto* item = new QAction(title, menu_.get());
    const int tag = int(actions_.size());
    item->setData(tag);
    actions_.push_back(std::move(action));
    QObject::connect(item, &QAction::triggered, menu_.get(), [this, tag] { picked(tag); });
    menu_->addAction(item);
    return item;
}

void PaletteMenu::picked(int tag) {
    if (tag < 0 || tag >= int(actions_.size())) return;
    if (actions_[std::size_t(tag)]) actions_[std::size_t(tag)]();
}

QPoint PaletteMenu::location(const QRect& bounds, Placement placement, int menuHeight) {
    if (placement == Placement::under) return {bounds.left(), bounds.bottom() + 1 + gap};
    return {bounds.left(), bounds.top() - gap - menuHeight};
}

void PaletteMenu::cancel() {
    cancelled_ = true;
    if (menu_->isVisible()) menu_->hide();
}

void PaletteMenu::closeCurrent() {
    if (auto menu = currentMenu()) {
        currentMenu().reset();
        menu->cancel();
    }
}

bool PaletteMenu::show(const std::vector<Item>& items, QWidget* from, Placement placement,
                       std::function<void()> onClose) {
    closeCurrent();
    std::shared_ptr<PaletteMenu> menu(new PaletteMenu);
    for (const auto& item : items) {
        if (const auto* row = std::get_if<Row>(&item)) {
            QAction* a = menu->add(row->title, row->action);
            a->setCheckable(row->checked);
            a->setChecked(row->checked);
        } else if (const auto* detail = std::get_if<DetailRow>(&item)) {
            auto* a = new QWidgetAction(menu->menu_.get());
            const int tag = int(menu->actions_.size());
            a->setData(tag);
            menu->actions_.push_back(detail->action);
            PaletteMenu* raw = menu.get();
            QObject::connect(a, &QAction::triggered, menu->menu_.get(), [raw, tag] { raw->picked(tag); });
            a->setDefaultWidget(new DetailRowWidget(detail->title, detail->subtitle, detail->checked, a));
            a->setText(detail->title);
            menu->menu_->addAction(a);
        } else if (const auto* lane = std::get_if<LaneRow>(&item)) {
            QAction* a = menu->add(lane->title, lane->action);
            const QImage img = image(lane->lane);
            if (!img.isNull()) a->setIcon(QIcon(QPixmap::fromImage(img)));
        } else if (const auto* fact = std::get_if<Fact>(&item)) {
            // Wrapped at a menu's width: a long fact never runs past the window.
            auto* a = new QWidgetAction(menu->menu_.get());
            auto* words = new QLabel(fact->text);
            words->setWordWrap(true);
            words->setFont(AppFont::lumra(13));
            words->setFixedWidth(factWidth);
            words->setContentsMargins(24, 4, 14, 4);
            words->setStyleSheet(QString("color: %1; background: transparent;")
                                     .arg(qcolor(Theme::dimmed()).name(QColor::HexArgb)));
            a->setDefaultWidget(words);
            a->setText(fact->text);
            a->setEnabled(false);
            menu->menu_->addAction(a);
        } else {
            menu->menu_->addSeparator();
        }
    }
    currentMenu() = menu;
    QPointer<QWidget> weakFrom(from);
    QMetaObject::invokeMethod(
        qApp, [menu, weakFrom, placement, onClose] { menu->open(weakFrom, placement, onClose, menu); },
        Qt::QueuedConnection);
    return true;
}

void PaletteMenu::open(QPointer<QWidget> from, Placement placement, std::function<void()> onClose,
                       std::shared_ptr<PaletteMenu> self) {
    auto finish = [self, onClose] {
        if (self->finished_) return;
        self->finished_ = true;
        // Drop the connection that holds this menu alive.
        QObject::disconnect(self->menu_.get(), &QMenu::aboutToHide, nullptr, nullptr);
        if (currentMenu() == self) currentMenu().reset();
        if (onClose) onClose();
    };
    if (cancelled_ || !from || !from->window() || !from->isVisible()) {
        finish();
        return;
    }
    // The row's own action runs when the menu hides; onClose after it.
    QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [finish] {
        QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
    });
    const QPoint at = location(from->rect(), placement, menu_->sizeHint().height());
    menu_->popup(from->mapToGlobal(at));
}

}  // namespace lumra
