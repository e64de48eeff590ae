#pragma once
// A capture's own page, index.html: a self-contained dark page that a browser
// opens straight from the folder. It is rendered whole from the folder's
// files every time it is written.
//
// Names of other files (the video, the audio, the marks' crops) come from
// meta.json and session.json, which other programs can edit: each is used
// only when it passes the capture's path checks, and is written into the page
// percent-encoded and escaped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

struct RecordingPage {
    static constexpr std::string_view filename = "index.html";

    // Renders and writes index.html atomically; false when there is no page
    // or the write failed (an earlier page then stays).
    static bool write(const std::filesystem::path& dir);
    static std::optional<std::string> render(const std::filesystem::path& dir);

    // Minutes and two-digit seconds: 0:00, 1:15, 60:00. Not a number or
    // negative counts as 0; more than 99 999 999 s counts as that.
    static std::string clock(double seconds);
    // & < > " ' as entities.
    static std::string esc(std::string_view text);
    // The page title from an internet date-time: "7 Mar 2026, 14:05" in the
    // local time zone; any other text unchanged.
    static std::string formatDate(std::string_view startedAt);
};

}  // namespace lumra
