#pragma once
// Whole-file reads and atomic writes, private folders, moves that never replace.
// Failures are values: std::nullopt / false, with errno-style reasons.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace lumra {

struct Files {
    // Whether the last two components of a path may be links. A file of a
    // capture folder is read and written with `refuse`: another process can
    // swap the folder or the file for a link to somewhere outside (ELOOP, or
    // ENOTDIR for the folder).
    enum class Links { follow, refuse };

    // Reads the whole file. A missing file gives nullopt with ec = ENOENT.
    // Files larger than maxBytes are refused (ec = EFBIG).
    static std::optional<std::string> read(const std::filesystem::path& path, std::error_code& ec,
                                           std::size_t maxBytes = 256u << 20, Links links = Links::follow);
    static std::optional<std::string> read(const std::filesystem::path& path);

    // Writes a temp file in the same folder, fsyncs it and renames it over the
    // target; every step goes through one descriptor of the folder, so the file
    // lands in the folder that was opened, whatever its path names meanwhile.
    static bool writeAtomic(const std::filesystem::path& path, std::string_view bytes, std::error_code& ec,
                            int mode = 0600, Links links = Links::follow);
    static bool writeAtomic(const std::filesystem::path& path, std::string_view bytes, int mode = 0600);

    // Holds the flushes of atomic writes into one folder. While a hold
    // lives, writeAtomic of a file directly in that folder writes and
    // renames as ever, so its errors (a missing folder, EACCES, ENOSPC) are
    // seen at once, but leaves its fsyncs to flush(): a caller can hand on
    // what it wrote before the disk has it, then make it durable. Only the
    // folder the hold opened counts, whatever its path names later.
    class FlushHold {
    public:
        explicit FlushHold(const std::filesystem::path& dir);
        ~FlushHold();  // flushes what is still held
        FlushHold(const FlushHold&) = delete;
        FlushHold& operator=(const FlushHold&) = delete;
        // fsyncs every file written under the hold, then the folder once,
        // and ends the hold (later writes are durable as they are made):
        // false with the first failure. True when nothing was held.
        bool flush(std::error_code& ec);

        // Gives a hold on `folder`, if there is one, a file written for
        // something in it (the Trash's info of an item moved out of it) to
        // fsync at its flush: true when taken (the descriptor is the hold's).
        static bool adopt(const std::filesystem::path& folder, int fd);

        struct Held;  // the folder and the files written under the hold

    private:
        std::shared_ptr<Held> held_;
    };

    // Whether dir is a folder itself, not a link to one (ec ELOOP when it is
    // a link, ENOTDIR when it is something else). `Links::refuse` covers a
    // file and its own folder only: files one folder further down a capture
    // folder (frames/, annotations/) are written only while this holds.
    static bool ownFolder(const std::filesystem::path& dir, std::error_code& ec);

    // Writes all of bytes to fd, going on after interruptions: false on an error.
    static bool writeAll(int fd, std::string_view bytes);

    // mkdir -p with mode 0700 for every folder it creates (whatever the umask).
    static bool makePrivateDirs(const std::filesystem::path& path, std::error_code& ec);
    // mkdir of the last component only, exclusively: false with EEXIST when it exists.
    static bool makeDirExclusive(const std::filesystem::path& path, std::error_code& ec, int mode = 0700);

    // rename that fails with EEXIST instead of replacing (renameat2 RENAME_NOREPLACE,
    // else link + unlink).
    static bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

    // Moves a damaged file aside, never replacing one: to "<file>.bad", else
    // "<file>.bad-1" … "<file>.bad-999". The name it took; none (with ec) when
    // the move failed or every name is taken, and the file stays.
    static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::error_code& ec);

    // "name.ext" → "name-1.ext", "name-2.ext", … : the first name not taken;
    // an empty path when every name up to limit is taken.
    static std::filesystem::path uniqueName(const std::filesystem::path& wanted, int limit = 99);
};

}  // namespace lumra
