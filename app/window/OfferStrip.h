#pragma once
// The take's offer where no orb can show its bar (a desktop without a layer
// shell): a strip along the bottom of the main window's pane with the words
// and a pill per choice (Copy, Paste, Send to…, Cancel). The first choice
// takes the offer: the strip goes at once and later clicks choose nothing.
// Main thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

namespace lumra {

class Label;
class PaletteButton;

class OfferStrip : public QWidget {
public:
    using Item = std::pair<std::string, std::string>;  // key, label
    static constexpr int stripHeight = 52;
    static constexpr const char* text = "Your words are kept.";

    explicit OfferStrip(QWidget* parent = nullptr);

    // The person chose one of the items (once per offer).
    std::function<void(const std::string& key)> onChoose;
    // Told after the strip came or went, so the window can make room.
    std::function<void()> onChanged;

    // Shows the offer's items; none takes the strip away.
    void offer(const std::vector<Item>& items);
    const std::vector<Item>& items() const { return items_; }
    bool holdsOffer() const { return !items_.empty(); }
    // The pills in the offer's order.
    const std::vector<PaletteButton*>& pills() const { return pills_; }
    const Label* words() const { return words_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void choose(unsigned generation, const std::string& key);

    std::vector<Item> items_;
    std::vector<PaletteButton*> pills_;
    Label* words_ = nullptr;
    QWidget* row_ = nullptr;
    unsigned generation_ = 0;
};

}  // namespace lumra
