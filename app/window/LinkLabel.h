#pragma once
// A one-line link that opens an address: on a click (also in an inactive
// window), on Return, Space or keypad Enter while focused by Tab, and on an
// accessibility press. An address that does not parse leaves it inert.

#include <QUrl>
#include <optional>

#include "app/window/Label.h"
#include "app/window/Pressable.h"

namespace lumra {

class LinkLabel : public Label, public Pressable {
public:
    LinkLabel(const QString& text, const std::optional<QString>& url, QWidget* parent = nullptr);

    // The parsed address; none when the text given does not parse as one.
    const std::optional<QUrl>& address() const { return address_; }
    // Opens the address; answers whether there was one. Tests replace the opener.
    bool open();
    static void setOpener(std::function<void(const QUrl&)> opener);

    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
    QString accessibleLabel() const override { return text(); }
    bool accessibilityPress() override {
        open();
        return true;
    }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QUrl> address_;
};

}  // namespace lumra
