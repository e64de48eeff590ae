#pragma once
// The local shaping model: its manifest, the models folder, the state machine
// (not downloaded, downloading, failed, ready), the download with size and
// SHA-256 checks as each file arrives, the install and the daily update check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

class LocalModel : public std::enable_shared_from_this<LocalModel> {
public:
    struct Manifest {
        struct File {
            std::string path;
            std::string url;
            std::int64_t bytes = 0;
            std::string sha256;
            bool operator==(const File& other) const = default;
        };
        std::string name;
        std::string version;
        std::vector<File> files;
        // Copied from a folder the user had ("origin": "folder"): its files
        // have no location, and the update check leaves it alone.
        bool fromFolder = false;

        static constexpr const char* fileName = "manifest.json";
        // No model the app runs is near this; a larger claim is a bad manifest.
        static constexpr std::int64_t maxBytes = std::int64_t(64) << 30;
        std::string folderName() const { return name + "-" + version; }
        std::int64_t totalBytes() const;  // saturates at the largest value
        // Nothing when usable, else "bad name or version", "no files", "bad path", "bad url", "bad file"
        // or "too large" (more than maxBytes in all).
        std::optional<std::string> problem() const;
        // Nothing when any listed key is missing or of another type.
        static std::optional<Manifest> decode(std::string_view json);
        std::string encode() const;
        bool operator==(const Manifest& other) const = default;
    };

    struct State {
        enum Kind { notDownloaded, downloading, failed, ready };
        Kind kind = notDownloaded;
        double fraction = 0;  // downloading
        std::string reason;   // failed
        static State makeDownloading(double f) { return {downloading, f, {}}; }
        static State makeFailed(std::string why) { return {failed, 0, std::move(why)}; }
        static State makeReady() { return {ready, 0, {}}; }
        bool operator==(const State& other) const;
    };

    // Posted on the main queue with this LocalModel* as payload when state or folder change.
    static constexpr const char* didChange = "app.lumra.Lumra.localModel";
    static constexpr double firstCheckAfter = 60.0;
    static constexpr double checkEvery = 86400.0;  // by the calendar clock
    // How often the timer looks whether a check is due: a suspended machine's
    // monotonic clock stands still, so a day is judged on the wall clock.
    static constexpr double recheckEvery = 3600.0;

    struct Config {
        std::filesystem::path root;  // the models folder
        bool scheduleChecks = true;
        // Whether the helper can run (the update check asks it); ShapeRunner::canRun by default.
        std::function<bool()> canRun;
        // Tests: runs on the work queue right before the staging folder moves in.
        std::function<void(const std::filesystem::path& staging)> beforeMoveIn;
        // Free bytes for the models folder (statvfs by default; tests set it).
        std::function<std::optional<std::int64_t>(const std::filesystem::path& root)> freeBytes;
    };

    static LocalModel& shared();
    static std::shared_ptr<LocalModel> make(Config config);
    ~LocalModel();

    State state() const;
    bool isDownloading() const;
    bool isReady() const;
    std::optional<std::filesystem::path> modelDirectory() const;

    // Main thread (calls from elsewhere hop there). The completion runs on main, once.
    void fetchManifest(bool quietly, std::function<void(std::optional<Manifest>)> done);
    void download(const Manifest& manifest);
    // Design previews only.
    void preview(const State& state);

    // The models of this models folder, and the folder name of the one in use
    // (while ready).
    std::vector<std::string> installedFolders() const;
    std::optional<std::string> inUse() const;
    // The name people read for the model in use (a copied folder's own
    // name); empty while none is.
    std::string inUseName() const;
    // Main thread: makes an installed model the one in use (false when its
    // folder is not a valid model any more).
    bool use(const std::string& folderName);
    struct AddResult {
        std::optional<std::string> problem;
        std::string name, folderName;
    };
    // Copies a model folder into the store on the work queue. Progress and the
    // result come on the main thread; a model added is offered, not chosen.
    void addFolder(const std::filesystem::path& folder, std::function<void(std::int64_t done, std::int64_t total)> progress,
                   std::function<void(AddResult)> done);
    // Runs one update check now (the timers call it; tests too).
    void checkForUpdate();
    // Runs the check when a day has passed on the wall clock since the last
    // one (or the clock went back); the timer calls it, and so can a wake.
    void checkIfDue();

    const std::filesystem::path& folder() const;  // this instance's models root

    static std::filesystem::path root();  // <application support>/Models
    static std::string manifestURL();
    static std::string sizeText(std::int64_t bytes);
    // A location on the reserved ".invalid" domain, such as the build's
    // stand-in address, can never answer.
    static bool placeholder(std::string_view url);
    // Whether a download can be offered at all: the manifest's location is real.
    static bool downloadOffered() { return !placeholder(manifestURL()); }
    // Plain http only to this machine itself.
    static bool allowsHTTP(std::string_view url);
    // The manifest's character rule for names and versions.
    static bool validName(std::string_view name);

    struct Impl;

private:
    friend struct LocalModelPipeline;
    explicit LocalModel(Config config);
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra
