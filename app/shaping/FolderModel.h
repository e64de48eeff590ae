#pragma once
// A local model from a folder the user already has: checks that the helper can
// run it (config, tokenizer, chat template, weights whose shapes the config
// backs, within the store's size limits), copies it into the models folder with
// the SHA-256 of each file and its own manifest record, lists and removes the
// installed models. Plain blocking calls: the page runs them on the model's
// work queue, the `lumra` tool on its own thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shaping/LocalModel.h"

namespace lumra {

struct FolderModel {
    struct Entry {
        std::string path;  // relative, "/" between levels
        std::int64_t bytes = 0;
    };
    struct Checked {
        std::optional<std::string> problem;  // one line saying what is missing or wrong
        std::string name;                    // the name it is offered by
        std::vector<Entry> files;            // what is copied, in path order
        std::int64_t totalBytes = 0;
    };
    // Reads headers and small files only; never follows a link out of the
    // folder and never opens anything but plain files.
    static Checked check(const std::filesystem::path& folder);

    struct Added {
        std::optional<std::string> problem;
        std::string name;        // as offered in the menu
        std::string folderName;  // name-version inside the models folder
        std::int64_t bytes = 0;
    };
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    using FreeBytes = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    // Checks, checks the free space, copies into a hidden staging folder while
    // hashing, checks the copy again and moves it in. Nothing is left behind
    // on failure.
    static Added add(const std::filesystem::path& root, const std::filesystem::path& folder,
                     const Progress& progress = {}, const FreeBytes& freeBytes = {});

    struct Installed {
        std::string name, version, folderName;
        bool fromFolder = false;
        std::int64_t bytes = 0;
        bool operator==(const Installed&) const = default;
    };
    // Every valid model folder of the models folder, by name.
    static std::vector<Installed> list(const std::filesystem::path& root);
    // The installed model's manifest when the folder is valid (sizes as listed).
    static std::optional<LocalModel::Manifest> installed(const std::filesystem::path& root, const std::string& folderName);

    // By name or folder name. Refuses the model in use (its folder name).
    static std::optional<std::string> remove(const std::filesystem::path& root, const std::string& name,
                                             const std::string& inUse, std::string* removedFolder = nullptr);

    // What an interrupted copy, download or removal left in the models
    // folder: ".download-…" folders and files that no running process holds
    // (a writer holds its staging folder's and files' flock until it ends,
    // however it ends) and that are more than `grace` seconds old (the lock
    // is taken just after the folder is made), and ".removed-…" folders.
    // Called when the store opens; returns how many went.
    static int sweep(const std::filesystem::path& root, double grace = 60.0);
    // Takes the writer's hold on a staging folder or file just made.
    static bool hold(int fd);

    // The name a folder is offered by: its own name, with characters outside
    // the manifest's rule replaced.
    static std::string nameFor(const std::filesystem::path& folder);
};

}  // namespace lumra
