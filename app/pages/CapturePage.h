#pragma once
// One capture of the library: a header with its day, facts and the Copy, Send
// to and Delete pills, then the transcript as timed rows in which the words and
// the marks follow each other as they happened. Built once from the folder;
// it never writes into the folder itself. Main thread.

#include <QPointer>
#include <QSizeF>
#include <nlohmann/json_fwd.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/WindowPageObjects.h"


class QHBoxLayout;

namespace lumra {

class MarkGrid;
class OverlayScrollView;
class PaletteButton;
class PageView;
class Stack;
class Stills;
class StillView;
class UiTimer;

class CapturePage : public CaptureFolderPage {
public:
    struct Agent {
        std::string id, label;
    };
    // What the page's actions hand to the rest of the app.
    struct Services {
        // Puts the capture's text (and its marks sheet when it has marks) on the
        // clipboard; `done` (main queue) says whether the clipboard took the text.
        std::function<void(const std::filesystem::path& folder, const std::string& text, bool hasInk,
                           std::function<void(bool)> done)>
            copy;
        // The listening agents that are not stopping, in label order.
        std::function<std::vector<Agent>()> agents;
        // Sends the capture to the agent; an error text when it failed.
        std::function<std::optional<std::string>(const std::filesystem::path& folder, const std::string& id)> send;
        std::function<void()> copyConnectLine;
        // Moves the folder to the Trash; an error text when it could not.
        std::function<std::optional<std::string>(const std::filesystem::path& folder)> trash;
        // The capture's final text (the shaped text, else the delivered one).
        std::function<std::string(const std::filesystem::path& folder)> pastedText;
        std::function<std::optional<std::string>(const std::filesystem::path& folder)> shapedText;
    };

    CapturePage(std::filesystem::path folder, Services services);
    ~CapturePage() override;

    QWidget* view() override;
    std::filesystem::path folder() const override { return folder_; }

    // What the transcript column shows, for tests: "0:00 words", "0:05 [mark]".
    const std::vector<std::string>& rowsShown() const { return rowsShown_; }
    QString title() const { return title_; }
    QString facts() const { return facts_; }
    PaletteButton* copyButton() const { return copy_; }
    PaletteButton* sendButton() const { return send_; }
    PaletteButton* deleteButton() const { return delete_; }

    void copyTapped();
    void sendTapped();
    void deleteTapped();
    void send(const std::string& id);
    // meta.json says the capture's session is ready.
    static bool finished(const std::filesystem::path& folder);
    // A mark image named in session.json, when it stays inside the folder.
    static std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& relative);
    // The picture a mark of session.json shows: its "crop", else its "clean"
    // crop, whichever first names an existing file inside the folder.
    static std::optional<std::filesystem::path> still(const std::filesystem::path& folder, const nlohmann::json& mark);

    // The grid of mark tiles under "Marks"; none without marks.
    MarkGrid* markGrid() const { return grid_; }
    // The transcript row of each mark, by its place in session.json's list.
    const std::map<std::size_t, QWidget*>& markRows() const { return markRows_; }
    OverlayScrollView* scrollView() const { return scroll_; }
    Stills& stills() const { return *stills_; }
    // Scrolls the page so the mark's transcript row stands at the top (or as
    // near as the page's length allows). A tile's click does this.
    void scrollToMark(std::size_t index);

private:
    void build();
    void resting(PaletteButton* button);
    void flash(PaletteButton* button, const QString& text, int ms);
    static QHBoxLayout* timedRow(QWidget* row, const QString& time, int below);
    QWidget* saidRow(const QString& time, const QString& text, bool dim);
    QWidget* markRow(const QString& time, const std::optional<std::filesystem::path>& still);
    MarkGrid* grid(const std::vector<std::pair<double, std::size_t>>& marks, const nlohmann::json& annotations);
    // Asks for a thumbnail that fills a box of this size and puts it into the view.
    void load(const std::filesystem::path& file, StillView* view, QSizeF box);

    std::filesystem::path folder_;
    Services services_;
    // Before the views: thumbnails still arriving find their views gone, never the cache.
    std::unique_ptr<Stills> stills_;
    std::unique_ptr<PageView> view_;
    OverlayScrollView* scroll_ = nullptr;
    MarkGrid* grid_ = nullptr;
    std::map<std::size_t, QWidget*> markRows_;
    Stack* column_ = nullptr;
    PaletteButton* copy_ = nullptr;
    PaletteButton* send_ = nullptr;
    PaletteButton* delete_ = nullptr;
    std::map<PaletteButton*, UiTimer*> reverts_;
    std::vector<std::string> rowsShown_;
    QString title_, facts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
