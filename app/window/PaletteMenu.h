#pragma once
// The app's pop-up menu: rows with check marks, subtitles or coloured dots,
// opened 6 points under (or above) the view it belongs to on the next turn of
// the event loop. One is open at a time: a newer one, a page change or hiding
// the window closes it, and its onClose still runs once.

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumra {

class PaletteMenu {
public:
    struct Lane {
        enum class Kind { dot, empty, none };
        Kind kind = Kind::none;
        QColor color;
        static Lane dot(const QColor& c) { return {Kind::dot, c}; }
        static Lane empty() { return {Kind::empty, {}}; }
        static Lane none() { return {Kind::none, {}}; }
    };
    struct Row {
        QString title;
        bool checked = false;
        std::function<void()> action;
    };
    struct DetailRow {
        QString title, subtitle;
        bool checked = false;
        std::function<void()> action;
    };
    struct LaneRow {
        QString title;
        Lane lane;
        std::function<void()> action;
    };
    struct Fact {
        QString text;
    };
    struct Separator {};
    using Item = std::variant<Row, DetailRow, LaneRow, Fact, Separator>;

    enum class Placement { under, aboveWindow };

    static bool show(const std::vector<Item>& items, QWidget* from, Placement placement = Placement::under,
                     std::function<void()> onClose = {});
    static void closeCurrent();
    static PaletteMenu* current();

    // The menu's top-left in `from`'s coordinates (Qt views have a top-left origin).
    static QPoint location(const QRect& fromBounds, Placement placement, int menuHeight);
    // The lane's 14 × 14 image; empty for none.
    static QImage image(const Lane& lane);

    QMenu* menu() const { return menu_.get(); }
    bool cancelled() const { return cancelled_; }
    std::size_t actionCount() const { return actions_.size(); }
    // Runs the callback of the row with this tag; nothing for a tag outside the list.
    void picked(int tag);

private:
    PaletteMenu();
    QAction* add(const QString& title, std::function<void()> action);
    void open(QPointer<QWidget> from, Placement placement, std::function<void()> onClose,
              std::shared_ptr<PaletteMenu> self);
    void cancel();

    std::unique_ptr<QMenu> menu_;
    std::vector<std::function<void()>> actions_;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace lumra
