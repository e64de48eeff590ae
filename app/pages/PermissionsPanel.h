#pragma once
// A small floating panel listing the three permissions, each with a status dot
// and a button. While shown it reads the three states again every second, and
// once it has seen all three granted it hides itself 1.5 s later. Any screen
// may show it under one of its views; it never takes the keyboard. Main thread.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

class Dot;
class Label;
class PalettePanel;
class PaletteButton;
class Timer;

class PermissionsPanel {
public:
    // One permission: dot, title and button.
    class Row : public QWidget {
    public:
        explicit Row(const QString& title);
        // Paints the state; the same state again paints nothing.
        void update(bool granted);

        PaletteButton* button() const { return button_; }
        const std::optional<bool>& shown() const { return shown_; }
        QColor dotColor() const;
        QString title() const;
        int pillWidth() const { return pillWidth_; }
        int paints() const { return paints_; }  // how often a state was painted

    private:
        PaletteButton* button_;
        Dot* dot_;
        Label* title_;
        int pillWidth_ = 44;
        std::optional<bool> shown_;
        int paints_ = 0;
    };

    // The states read on every refresh; each unset one reads the desktop's
    // answer (Permissions).
    struct Checks {
        std::function<bool()> mic, screen, accessibility;
    };
    // What the buttons reach: the one-time accessibility request (the paste
    // side's) and the pane opener (unset: Permissions::openPane).
    struct Asks {
        std::function<void()> requestTrust;
        std::function<void(const std::string& pane, QWidget* from)> openPane;
    };

    static constexpr double refreshEvery = 1.0;
    static constexpr double hideAfterGranted = 1.5;
    static constexpr int width = 443;
    static constexpr int rowHeight = 48;
    static constexpr int screenMargin = 12;

    explicit PermissionsPanel(Checks checks = {}, Asks asks = {});
    ~PermissionsPanel();
    PermissionsPanel(const PermissionsPanel&) = delete;
    PermissionsPanel& operator=(const PermissionsPanel&) = delete;

    // Refreshes, places the panel 12 px under the top of the screen's work area,
    // centred under `under` when that view is in a shown window (else on the
    // screen), shows it and (re)starts the 1 s refresh.
    void show(QWidget* under = nullptr);
    void hide();
    // Paints the given states and sizes the panel to them; shows and starts nothing.
    QWidget* preview(bool mic, bool screen, bool accessibility);

    void micTapped();
    void screenTapped();
    void axTapped();

    // Seen by tests.
    PalettePanel* panel() const { return panel_.get(); }
    Row* micRow() const { return micRow_; }
    Row* screenRow() const { return screenRow_; }
    Row* axRow() const { return axRow_; }
    bool refreshing() const;
    bool hidePending() const;

private:
    void refresh();
    bool mic() const;
    bool screen() const;
    bool accessibility() const;
    void openPane(const std::string& pane, QWidget* from);

    Checks checks_;
    Asks asks_;
    std::unique_ptr<PalettePanel> panel_;
    QWidget* content_ = nullptr;
    Row* micRow_ = nullptr;
    Row* screenRow_ = nullptr;
    Row* axRow_ = nullptr;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<Timer> closeWork_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
