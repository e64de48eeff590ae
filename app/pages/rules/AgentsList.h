#pragma once
// What the agents page lists: one row per connected agent with its name, how
// it listens and its disconnect pill; the signature that tells the page's
// watch when to rebuild; how many rows the list card shows.

#include <functional>
#include <string>
#include <vector>

#include "app/session/Agents.h"

namespace lumra {

struct AgentsList {
    struct Row {
        std::string id;
        std::string name;    // the label as the page shows it
        std::string status;  // "Listening" or "Checks in"
        std::string pill;    // "Disconnect", or "Stopping…" (dim)
        bool dim = false;
    };

    static constexpr int rowHeight = 44;
    // Room kept under the list card: the connect row's card and the gaps.
    static constexpr int under = rowHeight + 14 + 14 + 16;

    using Label = std::function<std::string(const std::string& id, const std::vector<Agents::Listener>&)>;
    using Stopping = std::function<bool(const std::string& id)>;

    static std::vector<Row> rows(const std::vector<Agents::Listener>& live, const Label& label, const Stopping& stopping);
    // "id:label:true|…" in the order of the live list; empty with no agent.
    static std::string signature(const std::vector<Agents::Listener>& live, const Stopping& stopping);
    // The list card's height: as many rows as fit above the rest, at least one,
    // never more than there are.
    static int listHeight(int pageHeight, int explainerHeight, int rowCount);
};

}  // namespace lumra
