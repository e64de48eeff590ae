#pragma once
// The small views of the dictionary page: the tab strip, a word row with its
// icon buttons, the inline editor and the list document that reports the
// pointer. Main thread.

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class PaletteButton;
class IconButton;

// Pills side by side in a rounded well; the owner selects.
class Tabs : public QWidget {
public:
    struct Tab {
        QString title;
        std::optional<std::string> icon;
    };
    explicit Tabs(std::vector<Tab> tabs, QWidget* parent = nullptr);
    std::function<void(int)> onSelect;
    // Repaints the buttons; never calls onSelect.
    void select(int index);
    int selected() const { return selected_; }
    PaletteButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<Tab> tabs_;
    std::vector<PaletteButton*> buttons_;
    int selected_ = 0;
};

// A 28-point icon button, dimmed, with a hover fill and a focus ring.
class IconButton : public QAbstractButton {
public:
    IconButton(const std::string& icon, const QString& label, std::function<void()> perform, QWidget* parent = nullptr);
    std::function<void(bool)> onKeyboard;
    bool hovered() const { return hovered_; }
    void setHovered(bool on);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QImage icon_;
    bool hovered_ = false;
};

// One word of the list: its title, and its buttons while it is lit.
class WordRow : public QWidget {
public:
    // dimmed: drawn first in the dimmed colour; title after it in white.
    WordRow(const QString& dimmed, const QString& title, const QString& name, bool editable, QWidget* parent = nullptr);
    std::function<void()> onEdit, onDelete;
    bool hovered() const { return hovered_; }
    bool keyed() const { return keyed_; }
    bool lit() const { return hovered_ || keyed_; }
    void setHovered(bool on);
    // Paints lit or not; unlit buttons neither show nor take clicks.
    void apply();
    const std::vector<IconButton*>& buttons() const { return buttons_; }
    // The title as drawn, cut at the tail to the room there is.
    QString shownTitle() const;
    QSize sizeHint() const override { return {200, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int titleRoom() const;
    QString dimmed_, title_;
    bool hovered_ = false, keyed_ = false;
    std::vector<IconButton*> buttons_;
};

// The one-line editor row: the field and a hint ("Return to save").
class EditRow : public QWidget {
public:
    explicit EditRow(QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QString hint() const;
    void setHint(const QString& hint);
    // Whether a point (global) lies in the row grown by 2 on every side.
    bool isHit(const QPoint& global) const;
    QSize sizeHint() const override { return {200, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QLineEdit* field_;
    class NonHitTextField* hintLabel_;
};

// The list's document: tells its owner of every pointer move, entry and exit,
// over itself and over every view inside it (rows, their buttons, the editor),
// whose own moves would otherwise never reach it.
class ListView : public QWidget {
public:
    explicit ListView(QWidget* parent = nullptr);
    std::function<void()> onPointer;
    // Where the pointer was last seen over the list (global), absent once it
    // left; before any event, where the desktop says it is.
    std::optional<QPoint> pointer() const;

protected:
    bool event(QEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void watch(QObject* object);
    void seen(const QPoint& global);
    enum class Seen { never, over, left } seen_ = Seen::never;
    QPoint last_;
};

}  // namespace lumra
