#pragma once
// What accessibility sees of the app's own pressable views (buttons, rows,
// links): a role, a label, a help text and one press action.

#include <QAccessible>
#include <QString>

namespace lumra {

class Pressable {
public:
    virtual ~Pressable() = default;
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
    virtual QString accessibleLabel() const = 0;
    virtual QString accessibleHelp() const { return {}; }
    // Runs the view's action; answers whether it did.
    virtual bool accessibilityPress() = 0;

    // Installs the accessibility factory once; every Pressable widget calls it.
    static void installAccessibility();
};

}  // namespace lumra
