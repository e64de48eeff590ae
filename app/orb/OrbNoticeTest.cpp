#include "app/orb/OrbNotice.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(OrbNotice, aNewerNoticeOutlivesTheOlderOnesEnd) {
    OrbNotice n;
    n.show("Copied", false, 1);
    n.show("Kept, not pasted: it took too long", false, 2);
    EXPECT_FALSE(n.expires("Copied"));
    EXPECT_TRUE(n.expires("Kept, not pasted: it took too long"));
    EXPECT_FALSE(n.holds());
}

TEST(OrbNotice, anErrorStaysUntilLaterInput) {
    OrbNotice n;
    n.show("Could not save the capture.", true, 10);
    EXPECT_TRUE(n.holds());
    EXPECT_FALSE(n.expires("Could not save the capture."));
    EXPECT_FALSE(n.endsOn(9.5));  // a key pressed before the notice appeared
    EXPECT_FALSE(n.endsOn(10));
    EXPECT_TRUE(n.endsOn(10.2));
    n.clear();
    EXPECT_FALSE(n.holds());
    EXPECT_FALSE(n.endsOn(11));
}

TEST(SpeechQueue, joinsQueuedAnnouncementsOnce) {
    SpeechQueue q;
    EXPECT_TRUE(q.add("Could not save the capture.", true));
    EXPECT_FALSE(q.add("Copied", false));
    EXPECT_FALSE(q.add("Copied", false));
    auto f = q.flush();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, "Could not save the capture. Copied");
    EXPECT_EQ(f->priority, 90);
    EXPECT_FALSE(q.flush());
    EXPECT_TRUE(q.add("Copied.", false));
    EXPECT_EQ(q.flush()->priority, 50);
}

}  // namespace
}  // namespace lumra
