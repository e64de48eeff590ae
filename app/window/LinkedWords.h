#pragma once
// A wrapping paragraph whose first words are a link and whose rest is plain
// text: the link words in 13 pt medium blue, the rest 13 pt regular dimmed, 18-
// point lines. Only a release on the link words (on the first line) acts.

#include <functional>

#include "app/window/Pressable.h"
#include "app/window/TextBlock.h"

namespace lumra {

class LinkedWords : public TextBlock, public Pressable {
public:
    LinkedWords(const QString& link, const QString& rest, std::function<void(LinkedWords&)> perform,
                QWidget* parent = nullptr);

    const QString& linkWords() const { return linkWords_; }
    const QString& rest() const { return rest_; }
    void setLinkWords(const QString& words);
    void setRest(const QString& rest);
    // Where the link words are: the first line, as wide as the words set on one line.
    QRectF linkRect() const;
    int renders() const { return renders_; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
    QString accessibleLabel() const override { return linkWords_; }
    QString accessibleHelp() const override;
    bool accessibilityPress() override {
        perform_(*this);
        return true;
    }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void render();
    QString linkWords_;
    QString rest_;
    std::function<void(LinkedWords&)> perform_;
    int renders_ = 0;
};

}  // namespace lumra
