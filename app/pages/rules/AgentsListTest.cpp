// The agents page's rows, its watch signature and the list card's height.

#include "app/pages/rules/AgentsList.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

Agents::Listener agent(std::string id, std::string label, std::string mode = "listen") {
    Agents::Listener l;
    l.id = std::move(id);
    l.label = std::move(label);
    l.mode = std::move(mode);
    return l;
}

TEST(AgentsList, RowsAndSignature) {
    std::vector<Agents::Listener> live = {agent("a1", "Claude"), agent("b2", "Codex", "register")};
    auto stopping = [](const std::string& id) { return id == "b2"; };
    auto label = [](const std::string& id, const std::vector<Agents::Listener>&) { return "agent " + id; };
    auto rows = AgentsList::rows(live, label, stopping);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "agent a1");
    EXPECT_EQ(rows[0].status, "Listening");
    EXPECT_EQ(rows[0].pill, "Disconnect");
    EXPECT_FALSE(rows[0].dim);
    EXPECT_EQ(rows[1].status, "Checks in");
    EXPECT_EQ(rows[1].pill, "Stopping\u2026");
    EXPECT_TRUE(rows[1].dim);
    EXPECT_EQ(AgentsList::signature(live, stopping), "a1:Claude:false|b2:Codex:true");
    EXPECT_EQ(AgentsList::signature({}, stopping), "");
}

TEST(AgentsList, ListHeight) {
    const struct {
        int page, explainer, rows, height;
    } cases[] = {
        {500, 200, 1, 44},   // the empty row: one row high
        {400, 200, 3, 88},   // room for two: the third scrolls
        {400, 200, 9, 88},
        {100, 200, 3, 44},   // a tiny window still shows one row
        {1000, 200, 3, 132},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentsList::listHeight(c.page, c.explainer, c.rows), c.height) << c.page;
}

}  // namespace
}  // namespace lumra
