#pragma once
// The user's dictionary words in dictionary.json. Every call reads the file
// (decoding it again only when its bytes changed), and every change reads,
// changes and writes it under one process-wide lock. Safe on any thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct WordList {
    struct Word {
        std::string id;    // a UUID, upper case; never changes
        std::string word;  // tidied, never empty
        std::chrono::system_clock::time_point added;
        std::optional<bool> autoAdded;  // true when learned from a correction; absent for the user's own
        bool operator==(const Word&) const = default;
    };

    // How the file read.
    enum class State {
        ok,           // read and decoded (or no file at all: the first run)
        undecodable,  // read but not valid dictionary JSON of version 1
        unreadable,   // it exists but reading it failed (I/O error, permissions)
    };
    struct Read {
        std::vector<Word> words;
        State state = State::ok;
    };

    // Posted on the main queue after a change, with the changed ids
    // (std::vector<std::string>) as payload.
    static constexpr const char* didChange = "WordList.didChange";

    static std::filesystem::path defaultFile();  // Paths::applicationSupport()/dictionary.json
    static std::filesystem::path file();
    static void setFile(std::filesystem::path file);  // a seam for tests

    // Never fails; an empty list when the file is missing or cannot be used.
    static std::vector<Word> load();
    // The words and how the file read, without the lock.
    static Read read();
    static std::string tidy(std::string_view text);
    // How many times a dictionary file was parsed (the same bytes are parsed once).
    static int parseCount();

    // The word as it now stands; nullopt when the text is empty or the change failed.
    static std::optional<Word> add(std::string_view text, bool autoAdded = false);
    static std::optional<Word> edit(const std::string& id, std::string_view text);
    static bool remove(const std::string& id);
};

}  // namespace lumra
