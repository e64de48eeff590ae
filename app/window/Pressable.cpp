#include "app/window/Pressable.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace lumra {

namespace {

class PressableAccessible : public QAccessibleWidget {
public:
    PressableAccessible(QWidget* w, Pressable* p) : QAccessibleWidget(w, p->accessibleRole()), pressable_(p) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return pressable_->accessibleLabel();
        if (t == QAccessible::Help || t == QAccessible::Description) {
            const QString help = pressable_->accessibleHelp();
            if (!help.isEmpty()) return help;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        if (!widget()->isEnabled()) return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) pressable_->accessibilityPress();
    }

private:
    Pressable* pressable_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* p = dynamic_cast<Pressable*>(object)) return new PressableAccessible(static_cast<QWidget*>(object), p);
    return nullptr;
}

}  // namespace

void Pressable::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace lumra
