#include "app/pages/rules/AgentsList.h"

#include <algorithm>

namespace lumra {

std::vector<AgentsList::Row> AgentsList::rows(const std::vector<Agents::Listener>& live, const Label& label,
                                              const Stopping& stopping) {
    std::vector<Row> out;
    for (const auto& l : live) {
        Row r;
        r.id = l.id;
        r.name = label ? label(l.id, live) : l.label;
        r.status = l.mode == "listen" ? "Listening" : "Checks in";
        r.dim = stopping && stopping(l.id);
        r.pill = r.dim ? "Stopping\u2026" : "Disconnect";
        out.push_back(std::move(r));
    }
    return out;
}

std::string AgentsList::signature(const std::vector<Agents::Listener>& live, const Stopping& stopping) {
    std::string s;
    for (const auto& l : live) {
        if (!s.empty()) s += "|";
        s += l.id + ":" + l.label + ":" + ((stopping && stopping(l.id)) ? "true" : "false");
    }
    return s;
}

int AgentsList::listHeight(int pageHeight, int explainerHeight, int rowCount) {
    int fit = std::max(1, (pageHeight - under - explainerHeight) / rowHeight);
    return rowHeight * std::min(fit, std::max(rowCount, 0));
}

}  // namespace lumra
