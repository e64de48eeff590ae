#pragma once
// A capture read back as one sequence: the spoken rows in order, each mark
// placed right after the row during which it was drawn.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

struct Timeline {
    struct Item {
        enum class Kind { said, mark };
        Kind kind = Kind::said;
        double t = 0;       // seconds from the start of the capture's audio
        std::string text;   // said: the words
        std::string crop;   // mark: crop file name ("" without one)
        std::string id;     // mark: its id ("" without one)
        std::size_t index = 0;  // mark: position in the annotations given

        static Item said(double t, std::string text) { return {Kind::said, t, std::move(text), {}, {}, 0}; }
        static Item mark(double t, std::string crop, std::string id, std::size_t index) {
            return {Kind::mark, t, {}, std::move(crop), std::move(id), index};
        }
        friend bool operator==(const Item&, const Item&) = default;
    };

    using Segment = std::pair<double, std::string>;  // start, text

    // Where a capture's spoken rows come from. The app installs the cleanup
    // rows of the folder at launch; without a source there are no rows.
    using RowSource = std::function<std::vector<Segment>(const std::filesystem::path& dir)>;
    static void setRowSource(RowSource source);

    // The rows of a folder; none while the status says there are no words
    // ("pending", "failed", "unsupported", "off", "skipped").
    static std::vector<Segment> segments(const std::filesystem::path& dir, std::string_view status);
    static std::vector<Item> items(const std::filesystem::path& dir, std::string_view status,
                                   const nlohmann::json& annotations);
    // The merge itself, for rows already in hand.
    static std::vector<Item> merge(const std::vector<Segment>& rows, const nlohmann::json& annotations);
};

}  // namespace lumra
