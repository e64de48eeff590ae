#pragma once
// Reading the dictionary's files. Those that could not be decoded are moved
// aside with Files::moveAside, never deleted.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/store/Files.h"

namespace lumra::dictionary_files {

// Reads and decodes `file` into a `Read` {words, state} whose State has ok,
// undecodable and unreadable. A missing file is the first run: ok and empty.
// `decode` takes the bytes and gives an optional of the words.
template <class Read, class Decode>
Read read(const std::filesystem::path& file, Decode&& decode) {
    using State = decltype(Read::state);
    Read r;
    std::error_code ec;
    auto bytes = Files::read(file, ec);
    if (!bytes) {
        r.state = ec == std::errc::no_such_file_or_directory ? State::ok : State::unreadable;
        return r;
    }
    auto words = std::forward<Decode>(decode)(*bytes);
    if (!words) {
        r.state = State::undecodable;
        return r;
    }
    r.words = std::move(*words);
    return r;
}

}  // namespace lumra::dictionary_files
