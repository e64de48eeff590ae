#pragma once
// The rows of the captures list: one per capture in the library, with its
// date, length, marks, state and text, kept in the cache file captures.json
// with a fingerprint of each folder so that a scan re-reads only what
// changed. The index watches the library folder, follows finished captures
// and dictionary changes, and refreshes in the background after a short
// debounce. One index per captures page; everything but the scans runs on
// the main queue, the scans on "app.lumra.Lumra.capture-index".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

class FolderWatch;

class CaptureIndex : public std::enable_shared_from_this<CaptureIndex> {
public:
    using Date = std::chrono::system_clock::time_point;

    struct Capture {
        enum class State { words, noWords, pending };

        std::string path;
        Date date{};
        double duration = 0;
        std::int64_t marks = 0;
        State state = State::words;
        std::string text;
        std::string folded;  // text folded for search; never stored

        static Capture make(std::string path, Date date, double duration, std::int64_t marks, State state,
                            std::string text);
        // Case and diacritics removed, whatever the locale.
        static std::string fold(std::string_view text);
        // Every folded search word occurs in the folded text; no words match all.
        bool containsAll(const std::vector<std::string>& foldedWords) const;
        std::filesystem::path folder() const { return path; }
        static const char* name(State state);
        static std::optional<State> stateNamed(std::string_view name);
        bool operator==(const Capture&) const = default;
    };

    struct Entry {
        std::string path;
        double stamp = 0;
        std::optional<Capture> capture;
        std::optional<bool> cleaned;  // true: read without delivered.json
    };

    struct Stored {
        int version = 3;
        std::string library;
        std::vector<Entry> entries;
        std::optional<std::string> cleanup;
        nlohmann::json toJson() const;
        // None for anything but a whole version-3 body.
        static std::optional<Stored> fromJson(const nlohmann::json& body);
        // The cache file read as it is parsed, through the bounded reader:
        // what fromJson makes of the whole document. `head`, when given, gets
        // the first `headCount` entries as soon as they are read, before the
        // rest of the file (and before it is known whether the whole is good).
        static std::optional<Stored> read(const std::filesystem::path& file,
                                          const std::function<void(const std::vector<Entry>&)>& head = {},
                                          std::size_t headCount = 0);
    };

    // What the rows take from the cleanup room: the cleanup version in force
    // and a capture's final text.
    struct Text {
        std::function<std::string()> cleanupVersion;
        std::function<std::string(const std::filesystem::path& folder)> finalText;
    };

    static constexpr const char* captureFinished = "app.lumra.Lumra.captureFinished";
    static constexpr const char* deliveredFile = "delivered.json";

    // captures.json in the app's caches folder; none without a caches folder.
    static std::optional<std::filesystem::path> defaultCacheFile();

    // library: the current library folder, asked at every refresh (the
    // "saveDirPath" setting unless a test gives another).
    static std::shared_ptr<CaptureIndex> make(std::optional<std::filesystem::path> cacheFile, Text text,
                                              std::function<std::filesystem::path()> library = {});
    ~CaptureIndex();

    void start();
    void stop();
    const std::vector<Capture>& captures() const { return captures_; }
    bool loaded() const { return loaded_; }
    bool watching() const { return watching_; }
    std::function<void()> onChange;
    // Drops the rows of a deleted capture at once, before the next scan.
    void remove(const std::filesystem::path& folder);
    // Scans the library now, synchronously, without writing the cache file.
    void previewLoad();

    // One folder's row, or none (not a dictation, paused, still recording,
    // nothing to show). Any thread.
    static std::optional<Capture> read(const std::filesystem::path& folder, const Text& text);
    // The later of meta.json's and delivered.json's modification times;
    // `delivered` says whether delivered.json is there.
    static double stamp(const std::filesystem::path& folder, bool* delivered = nullptr);

private:
    CaptureIndex(std::optional<std::filesystem::path> cacheFile, Text text,
                 std::function<std::filesystem::path()> library);
    void refresh();
    void queueRefresh();
    void arm(const std::filesystem::path& folder);
    void disarm();
    void publish(std::vector<Capture> list, const std::string& madeFor);
    // Index queue.
    // `head` gets the top of the kept list while the rest is still being read.
    std::optional<std::vector<Capture>> keptList(const std::filesystem::path& library,
                                                 const std::function<void(std::vector<Capture>)>& head = {});
    void readCache(const std::function<void(const std::vector<Entry>&)>& head = {});
    void indexCache();  // byPath_ of the cache read
    // `partial`, when given, gets the rows found so far after each batch of
    // folders read (on the index queue).
    std::vector<Capture> scan(const std::filesystem::path& library, bool persist,
                              const std::function<void(std::vector<Capture>)>& partial = {});
    void writeCache();

    // Main queue.
    std::vector<Capture> captures_;
    bool loaded_ = false;
    bool watching_ = false;
    std::optional<std::filesystem::path> library_;
    std::unique_ptr<FolderWatch> source_;
    std::optional<std::string> watchedPath_;
    Notifications::Observation finishedObserver_;
    Notifications::Observation wordsObserver_;
    bool scanning_ = false;
    bool scanAgain_ = false;
    bool refreshQueued_ = false;

    Queue queue_;
    // Index queue: the stored body, its entries found by path.
    Stored stored_;
    std::unordered_map<std::string, std::size_t> byPath_;
    bool cacheRead_ = false;
    bool indexed_ = true;  // byPath_ holds stored_'s entries

    const std::optional<std::filesystem::path> cacheFile_;
    const Text text_;
    const std::function<std::filesystem::path()> libraryOf_;
};

}  // namespace lumra
