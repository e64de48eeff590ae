#pragma once
// The words heard in a capture's audio (transcript.json) and the one editor of
// a capture's meta.json.
//
// Every meta edit runs synchronously on the serial queue
// "app.lumra.Lumra.meta-stamp": read, merge, write the whole file atomically.
// An edit started from inside another one (a validation callback) fails at
// once instead of waiting for itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

// An error of the meta editor or of a validation callback: the domain "Lumra"
// with its code (14: not an object, a refused edit), "posix" with errno, or
// "json" for a document the reader or writer could not handle.
struct MetaError {
    std::string domain;
    int code = 0;
    std::string message;
    bool operator==(const MetaError&) const = default;
    static MetaError lumra(int code, std::string message) { return {"Lumra", code, std::move(message)}; }
};

struct Transcript {
    struct Segment {
        double start = 0;
        double end = 0;
        std::string text;
        bool operator==(const Segment&) const = default;
    };
    struct Word {
        double start = 0;
        double end = 0;
        std::string text;
        bool operator==(const Word&) const = default;
    };

    std::int64_t version = 1;
    std::string engine;
    std::string locale;
    double duration = 0;
    std::string text;
    std::vector<Segment> segments;
    std::vector<Word> words;

    bool operator==(const Transcript&) const = default;

    static constexpr std::string_view filename = "transcript.json";
    static constexpr std::string_view metaFilename = "meta.json";

    // transcript.json's object; keys sorted when written.
    nlohmann::json toJson() const;
    // Every key must be there with its type (also in each segment and word).
    static std::optional<Transcript> fromJson(const nlohmann::json& object);
    // The folder's transcript.json, or none when missing or undecodable.
    static std::optional<Transcript> read(const std::filesystem::path& dir);

    // Writes transcript.json into the folder atomically. None on success,
    // else the reason; a failure leaves an earlier file as it was.
    std::optional<std::string> write(const std::filesystem::path& dir) const;

    // stampMeta with "done" and the transcript's file, locale and engine.
    void stampDone(const std::filesystem::path& dir) const;

    // The parts of a paused take on one time line: none without parts or
    // when the counts differ; texts trimmed and joined with one blank, empty
    // ones dropped; version 1, engine and locale of the first part.
    static std::optional<Transcript> joined(const std::vector<Transcript>& parts, const std::vector<double>& starts,
                                            double duration);

    // The forgiving edit: sets "transcript" to the status (when given), then
    // applies extra (null removes a key). A missing meta.json starts empty; a
    // damaged one is moved aside to "meta.json.bad…" first and never lost; an
    // unreadable one refuses the edit. Every failure is logged; true when written.
    static bool stampMeta(const std::filesystem::path& dir, const std::optional<std::string>& status,
                          const nlohmann::json& extra = nlohmann::json::object());

    // The strict edit: fails on a missing, unreadable or damaged meta.json,
    // or when validate refuses the record; then nothing is written. Null
    // values are stored as null.
    using Validate = std::function<std::optional<MetaError>(const nlohmann::json& record)>;
    static std::optional<MetaError> stampMetaChecked(const std::filesystem::path& dir, const nlohmann::json& extra,
                                                     const Validate& validate);

    // Writes exactly this record as meta.json, replacing any earlier file unread.
    static std::optional<MetaError> stampMetaCreate(const std::filesystem::path& dir, const nlohmann::json& meta);

    // The folder's meta.json as an object, or none (missing, unreadable, damaged).
    static std::optional<nlohmann::json> readMeta(const std::filesystem::path& dir);
};

}  // namespace lumra
