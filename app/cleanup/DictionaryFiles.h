#pragma once
// Reading the dictionary's files. Those that could not be decoded are moved
// aside with Files::moveAside, never deleted.
//
// The words are read at every take and paste, so a file is decoded once per
// change: the bytes read are compared with those last decoded, and the same
// bytes give the same words without a parse. A file over Json::maxFileBytes is
// refused like any other document from outside, logged once per version of the
// file, and left as it is.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/startup/Log.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra::dictionary_files {

inline std::atomic<int>& parses() {
    static std::atomic<int> n{0};
    return n;
}

// Which version of a file this is, for logging a refusal once.
inline std::string version(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "#" + std::to_string(st.st_size) + "@" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Reads and decodes `file` into a `Read` {words, state} whose State has ok,
// undecodable and unreadable. A missing file is the first run: ok and empty.
// `decode` takes the parsed document and gives an optional of the words.
template <class Read, class Decode>
Read read(const std::filesystem::path& file, Decode&& decode) {
    using State = decltype(Read::state);
    struct Last {
        std::mutex mutex;
        std::filesystem::path file;
        std::optional<std::string> bytes;
        Read read;
        std::string refused;  // the version last logged as too large
    };
    static Last last;

    Read r;
    std::error_code ec;
    auto bytes = Files::read(file, ec, Json::maxFileBytes);
    if (!bytes) {
        r.state = ec == std::errc::no_such_file_or_directory ? State::ok : State::unreadable;
        if (ec == std::errc::file_too_large) {
            auto seen = version(file);
            std::lock_guard lock(last.mutex);
            if (seen.empty() || seen != last.refused) {
                last.refused = seen;
                Log::write("dictionary: " + file.filename().string() + " is larger than " +
                           std::to_string(Json::maxFileBytes >> 20) + " MiB; not read, and the file is left as it is");
            }
        }
        return r;
    }
    {
        std::lock_guard lock(last.mutex);
        if (last.bytes && last.file == file && *last.bytes == *bytes) return last.read;
    }
    ++parses();
    auto doc = Json::parse(*bytes);
    auto words = doc ? std::forward<Decode>(decode)(*doc) : decltype(decode(*doc))();
    if (!words) {
        r.state = State::undecodable;
    } else {
        r.words = std::move(*words);
    }
    std::lock_guard lock(last.mutex);
    last.file = file;
    last.bytes = std::move(*bytes);
    last.read = r;
    return r;
}

}  // namespace lumra::dictionary_files
