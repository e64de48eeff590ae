// The take's offer in the main window, on the offscreen platform: the strip
// along the pane's foot, its pills in the offer's order, one choice per
// offer, and the page making room while it is there.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/Label.h"
#include "app/window/LumraWindow.h"
#include "app/window/OfferStrip.h"
#include "app/window/PaletteButton.h"
#include "app/window/ShellWindow.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

std::vector<std::string> labels(const OfferStrip& strip) {
    std::vector<std::string> out;
    for (auto* pill : strip.pills()) out.push_back(pill->text().toStdString());
    return out;
}

PaletteButton* pill(const OfferStrip& strip, const std::string& label) {
    for (auto* p : strip.pills())
        if (p->text().toStdString() == label) return p;
    return nullptr;
}

TEST(OfferStrip, theWindowShowsTheOfferAtItsFootAndEachOfferIsChosenOnceFiveTimesInARow) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    LumraWindow win(WindowPageMakers{});
    win.open("test");
    QApplication::processEvents();
    OfferStrip* strip = win.offerStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible()) << "no offer, no strip";
    QWidget* page = win.captures().view();
    const int pageHeight = page->height();
    ASSERT_GT(pageHeight, OfferStrip::stripHeight);

    std::vector<std::string> chosen;
    strip->onChoose = [&](const std::string& key) { chosen.push_back(key); };
    const std::vector<OfferStrip::Item> offer = {
        {"paste", "Paste into Notes"}, {"copy", "Copy"}, {"send:a1", "Send to Writer"}, {"cancel", "Discard"}};
    const std::vector<std::string> picks = {"Copy", "Paste into Notes", "Send to Writer", "Discard", "Copy"};
    for (std::size_t i = 0; i < picks.size(); ++i) {
        SCOPED_TRACE(picks[i]);
        strip->offer(offer);
        ASSERT_TRUE(strip->isVisible());
        EXPECT_EQ(labels(*strip), (std::vector<std::string>{"Paste into Notes", "Copy", "Send to Writer", "Discard"}));
        // The strip spans the pane's foot; the page ends above it.
        const QWidget* pane = strip->parentWidget();
        EXPECT_EQ(strip->geometry(), QRect(0, pane->height() - OfferStrip::stripHeight, pane->width(), OfferStrip::stripHeight));
        EXPECT_EQ(page->height(), pageHeight - OfferStrip::stripHeight);
        EXPECT_EQ(strip->words()->shownText().toStdString(), OfferStrip::text) << "the words are cut";
        for (auto* p : strip->pills()) {
            EXPECT_TRUE(p->isVisible());
            EXPECT_TRUE(strip->rect().contains(QRect(p->mapTo(strip, QPoint(0, 0)), p->size())))
                << p->text().toStdString() << " is cut off";
        }

        PaletteButton* first = pill(*strip, picks[i]);
        PaletteButton* other = pill(*strip, "Discard" == picks[i] ? "Copy" : "Discard");
        ASSERT_TRUE(first && other);
        QTest::mouseClick(first, Qt::LeftButton);
        // The offer went with the choice: a second click on it, or another of
        // its pills, chooses nothing.
        QTest::mouseClick(first, Qt::LeftButton);
        QTest::mouseClick(other, Qt::LeftButton);
        EXPECT_FALSE(strip->isVisible());
        EXPECT_EQ(page->height(), pageHeight);
        QApplication::processEvents();
        ASSERT_EQ(chosen.size(), i + 1);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"copy", "paste", "send:a1", "cancel", "copy"}));

    // An offer the take took back (the take moved on) leaves no pills to press.
    strip->offer({{"copy", "Copy"}});
    strip->offer({});
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(strip->pills().empty());
    EXPECT_EQ(chosen.size(), picks.size());
}

}  // namespace
}  // namespace lumra
