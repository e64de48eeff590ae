#include "app/startup/Timeline.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace lumra {

namespace {

std::mutex sourceMutex;
Timeline::RowSource rowSource;

double startOf(const nlohmann::json& annotation) {
    if (!annotation.is_object()) return 0;
    auto t = annotation.find("t");
    if (t == annotation.end() || !t->is_array() || t->empty() || !(*t)[0].is_number()) return 0;
    return (*t)[0].get<double>();
}

std::string textOf(const nlohmann::json& annotation, const char* key) {
    if (!annotation.is_object()) return {};
    auto v = annotation.find(key);
    return (v != annotation.end() && v->is_string()) ? v->get<std::string>() : std::string();
}

}  // namespace

void Timeline::setRowSource(RowSource source) {
    std::lock_guard lock(sourceMutex);
    rowSource = std::move(source);
}

std::vector<Timeline::Segment> Timeline::segments(const std::filesystem::path& dir, std::string_view status) {
    if (status == "pending" || status == "failed" || status == "unsupported" || status == "off" ||
        status == "skipped")
        return {};
    RowSource source;
    {
        std::lock_guard lock(sourceMutex);
        source = rowSource;
    }
    return source ? source(dir) : std::vector<Segment>{};
}

std::vector<Timeline::Item> Timeline::items(const std::filesystem::path& dir, std::string_view status,
                                            const nlohmann::json& annotations) {
    return merge(segments(dir, status), annotations);
}

std::vector<Timeline::Item> Timeline::merge(const std::vector<Segment>& rows, const nlohmann::json& annotations) {
    struct Entry {
        long long key;
        double t;
        Item item;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < rows.size(); ++i)
        entries.push_back({2 * static_cast<long long>(i), rows[i].first, Item::said(rows[i].first, rows[i].second)});
    if (annotations.is_array()) {
        for (std::size_t k = 0; k < annotations.size(); ++k) {
            const auto& a = annotations[k];
            double t = startOf(a);
            long long f = -1;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].first <= t + 0.001) f = static_cast<long long>(i);
            entries.push_back({2 * f + 1, t, Item::mark(t, textOf(a, "crop"), textOf(a, "id"), k)});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        // A time that is not a number sorts as 0, so the order stays strict.
        double ta = std::isnan(a.t) ? 0 : a.t;
        double tb = std::isnan(b.t) ? 0 : b.t;
        return ta < tb;
    });
    std::vector<Item> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.item));
    return out;
}

}  // namespace lumra
