#include "app/session/ListenerFiles.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string ListenerFiles::stem(std::string_view id) {
    std::string out;
    std::int32_t i = 0, n = std::int32_t(id.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(id.data());
    while (i < n) {
        std::int32_t begin = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        bool keep = false;
        if (c >= 0) {
            auto type = u_charType(c);
            keep = c == '-' || c == '_' || type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                   type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER || type == U_OTHER_LETTER ||
                   type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        }
        if (keep)
            out.append(id.substr(std::size_t(begin), std::size_t(i - begin)));
        else
            out += '-';
    }
    return out;
}

fs::path ListenerFiles::signIn(std::string_view id, const fs::path& folder) { return folder / (stem(id) + ".json"); }
fs::path ListenerFiles::wake(std::string_view id, const fs::path& folder) { return folder / (stem(id) + ".wake"); }
fs::path ListenerFiles::gone(std::string_view id, const fs::path& folder) { return folder / (stem(id) + ".gone"); }

std::string ListenerFiles::hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    std::string name(buf);
    const std::string local = ".local";
    if (name.size() >= local.size() && name.compare(name.size() - local.size(), local.size(), local) == 0)
        name.resize(name.size() - local.size());
    return name;
}

bool ListenerFiles::Row::isForeign() const { return host && *host != hostName(); }

bool ListenerFiles::Row::present() const { return present(std::chrono::system_clock::now()); }

bool ListenerFiles::Row::present(std::chrono::system_clock::time_point now) const {
    double age = std::chrono::duration<double>(now - seen).count();
    if (mode == "register" || isForeign()) return age < registeredStale;
    // kill(0) and negative pids address process groups: never a listener.
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 && age < stale;
}

bool ListenerFiles::trusted(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool ListenerFiles::trustedFile(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

std::optional<ListenerFiles::Row> ListenerFiles::row(const fs::path& file) {
    if (!trustedFile(file)) return std::nullopt;
    std::error_code ec;
    auto read = Json::readObject(file, ec, nullptr, maxFileBytes, Files::Links::refuse);
    if (!read) return std::nullopt;
    const json& doc = *read;
    auto id = doc.find("id");
    auto pid = doc.find("pid");
    if (id == doc.end() || !id->is_string() || pid == doc.end() || !pid->is_number_integer()) return std::nullopt;
    Row r;
    r.id = id->get<std::string>();
    if (r.id.empty() || file.filename() != stem(r.id) + ".json") return std::nullopt;
    if (pid->is_number_unsigned()) {
        auto v = pid->get<std::uint64_t>();
        if (v == 0 || v > std::uint64_t(INT32_MAX)) return std::nullopt;
        r.pid = std::int32_t(v);
    } else {
        auto v = pid->get<std::int64_t>();
        if (v <= 0 || v > INT32_MAX) return std::nullopt;
        r.pid = std::int32_t(v);
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    r.label = text("label").value_or("");
    if (r.label.empty()) r.label = r.id;
    r.cwd = text("cwd").value_or("");
    auto since = doc.find("since");
    r.since = since != doc.end() && since->is_number() ? since->get<double>() : 0;
    r.mode = text("mode").value_or("listen");
    r.host = text("host");
    r.wake = text("wake");
    if (r.wake && r.wake->empty()) r.wake.reset();
    auto stop = doc.find("stop");
    r.stop = stop != doc.end() && stop->is_boolean() && stop->get<bool>();
    // Without a modification time the row counts as seen long ago.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        r.seen = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    r.file = file;
    return r;
}

std::vector<ListenerFiles::Row> ListenerFiles::rows(const fs::path& folder) {
    std::vector<Row> out;
    if (!trusted(folder)) return out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".json") continue;
        if (auto r = row(it->path())) out.push_back(std::move(*r));
    }
    return out;
}

bool ListenerFiles::put(const fs::path& file, std::string_view bytes, std::string& error) {
    std::error_code ec;
    if (Files::writeAtomic(file, bytes, ec)) return true;
    error = ec.message();
    return false;
}

}  // namespace lumra
