#pragma once
// The builders the pages and the confirmation make their content from: one-line
// labels, settings-style rows with a trailing control, rounded group cards of
// rows (fixed or scrolling), the page column, status dots and pills. A row's
// height and a pill's width can be found again under "window.row.height" and
// "window.pill.width".

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/Label.h"
#include "app/window/PaletteButton.h"
#include "app/window/Stack.h"

namespace lumra {

// A rounded card: group fill, 12-point corners, a hairline border.
class GroupCard : public QWidget {
public:
    explicit GroupCard(QWidget* parent = nullptr);
    void setClips(bool clips) { clips_ = clips; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool clips_ = false;
};

// A filled circle the size of its view.
class Dot : public QWidget {
public:
    explicit Dot(const QColor& color, QWidget* parent = nullptr);
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

struct WindowParts {
    static constexpr const char* rowHeightKey = "window.row.height";
    static constexpr const char* pillWidthKey = "window.pill.width";

    // 13 pt, medium unless `regular`, truncating at the tail.
    static Label* label(const QString& text, const QColor& color = Qt::white, bool regular = false);
    // [leading views, a flexible space, the control], centred vertically, fixed height.
    static QWidget* row(const std::vector<QWidget*>& views, QWidget* control, int spacing = 10, int height = 44);
    static QWidget* row(const QString& title, QWidget* control);
    static void setRowHeight(QWidget* row, int height);
    static std::optional<int> rowHeight(const QWidget* row);
    // The rows in a vertical stack inside a group card, 14 points in at the sides.
    static GroupCard* group(const std::vector<QWidget*>& rows, Stack* into = nullptr);
    // Replaces a stack's views with these, in order.
    static void fill(Stack* stack, const std::vector<QWidget*>& views);
    // A group card whose rows scroll inside it; its height starts at 44 and is the
    // caller's to set (setFixedHeight).
    static GroupCard* scrollingGroup(Stack* stack);
    // The page's column: spacing 14, up to 680 wide, flush left in a wider page.
    static Stack* pageStack(const std::vector<QWidget*>& views, QWidget* page);
    static void add(QWidget* view, Stack* stack);
    // Styles a button as a pill: 28 high, 44 wide until its title is set.
    static void pill(PaletteButton* button, std::function<void()> action = {});
    static void setPill(PaletteButton* button, const QString& title, bool chevron = false,
                        const std::optional<std::string>& icon = std::nullopt, bool primary = false, bool dim = false,
                        int sides = 12);
    static std::optional<int> pillWidth(const QWidget* button);
    static Dot* dot(const QColor& color);
    static QWidget* dotSlot(const QColor& color);
};

}  // namespace lumra
