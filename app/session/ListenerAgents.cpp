#include "app/session/ListenerAgents.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/startup/Log.h"
#include "app/startup/ShellWord.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The last n characters (code points) of a UTF-8 text.
std::string lastChars(const std::string& s, std::size_t n) {
    std::size_t count = 0, i = s.size();
    while (i > 0 && count < n) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++count;
    }
    return s.substr(i);
}

// The registration of id, only when the file names itself by that id.
std::optional<json> registration(const fs::path& folder, const std::string& id) {
    auto file = ListenerFiles::signIn(id, folder);
    if (!ListenerFiles::trusted(folder) || !ListenerFiles::trustedFile(file)) return std::nullopt;
    std::error_code ec;
    auto doc = Json::readObject(file, ec, nullptr, ListenerFiles::maxFileBytes, Files::Links::refuse);
    if (!doc) return std::nullopt;
    auto own = doc->find("id");
    if (own == doc->end() || !own->is_string() || own->get<std::string>() != id) return std::nullopt;
    return doc;
}

std::chrono::system_clock::time_point fromSeconds(double s) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s)));
}

}  // namespace

ListenerAgents::ListenerAgents(std::function<fs::path()> library, fs::path tool)
    : library_(std::move(library)), tool_(std::move(tool)) {}

fs::path ListenerAgents::listenersDir() const { return (library_ ? library_() : fs::path()) / ".listeners"; }

std::vector<Agents::Listener> ListenerAgents::live() const {
    auto folder = listenersDir();
    std::vector<Listener> out;
    for (auto& r : ListenerFiles::rows(folder)) {
        if (!r.present()) continue;
        Listener l;
        l.id = r.id;
        l.label = r.label;
        l.stopping = r.stop;
        l.cwd = r.cwd;
        l.pid = r.pid;
        l.since = r.since;
        l.mode = r.mode;
        l.seen = r.seen;
        l.wake = r.wake;
        l.host = r.host;
        l.lastWake = lastWake(r.id);
        out.push_back(std::move(l));
    }
    std::stable_sort(out.begin(), out.end(), [](const Listener& a, const Listener& b) { return a.label < b.label; });
    return out;
}

void ListenerAgents::recordSent(const std::string& agentID, const fs::path& folder,
                                std::chrono::system_clock::time_point at) {
    std::lock_guard lock(mutex_);
    sent_[agentID] = Delivery{folder, at};
}

std::optional<ListenerAgents::Delivery> ListenerAgents::lastSent(const std::string& agentID) const {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(agentID);
    if (it == sent_.end()) return std::nullopt;
    return it->second;
}

std::string ListenerAgents::label(const std::string& id, const std::vector<Listener>& listeners) {
    for (auto& l : listeners)
        if (l.id == id) return l.label;
    return id;
}

bool ListenerAgents::isStopping(const std::string& id) const {
    auto doc = registration(listenersDir(), id);
    if (!doc) return false;
    auto stop = doc->find("stop");
    return stop != doc->end() && stop->is_boolean() && stop->get<bool>();
}

void ListenerAgents::wake(const std::string& target, const fs::path&) {
    auto listeners = live();
    auto it = std::find_if(listeners.begin(), listeners.end(), [&](const Listener& l) { return l.id == target; });
    if (it == listeners.end()) return;
    if (!it->wake || it->stopping) return;
    std::error_code ec;
    if (fs::exists(ListenerFiles::gone(target, listenersDir()), ec)) return;
    // The command is never run, whatever it holds: the record says why.
    const char* message = (it->host && *it->host == ListenerFiles::hostName()) ? legacyMessage : hostMessage;
    recordWake(target, -2, message);
    Log::write("wake disabled: " + it->label);
}

void ListenerAgents::recordWake(const std::string& id, std::optional<std::int32_t> exit,
                                const std::string& message) const {
    json record = {{"at", Clock::wallSeconds()}};
    if (exit) record["exit"] = *exit;
    if (!message.empty()) record["error"] = lastChars(message, 400);
    auto folder = listenersDir();
    if (!ListenerFiles::trusted(folder)) return;
    std::string why;
    ListenerFiles::put(ListenerFiles::wake(id, folder), record.dump(-1, ' ', false, json::error_handler_t::replace),
                       why);
}

std::optional<Agents::WakeResult> ListenerAgents::lastWake(const std::string& id) const {
    auto file = ListenerFiles::wake(id, listenersDir());
    if (!ListenerFiles::trustedFile(file)) return std::nullopt;
    std::error_code ec;
    auto read = Json::readObject(file, ec, nullptr, 1u << 16, Files::Links::refuse);
    if (!read) return std::nullopt;
    const json& doc = *read;
    auto at = doc.find("at");
    if (at == doc.end() || !at->is_number()) return std::nullopt;
    WakeResult r;
    r.at = fromSeconds(at->get<double>());
    auto exit = doc.find("exit");
    if (exit != doc.end() && exit->is_number_integer()) {
        auto v = exit->is_number_unsigned() ? (exit->get<std::uint64_t>() > std::uint64_t(INT32_MAX)
                                                   ? std::optional<std::int64_t>()
                                                   : std::optional<std::int64_t>(std::int64_t(exit->get<std::uint64_t>())))
                                            : std::optional<std::int64_t>(exit->get<std::int64_t>());
        if (v && *v >= INT32_MIN && *v <= INT32_MAX) r.exit = std::int32_t(*v);
    }
    auto error = doc.find("error");
    r.error = error != doc.end() && error->is_string() ? error->get<std::string>() : "";
    return r;
}

bool ListenerAgents::disconnect(const std::string& id) const {
    auto folder = listenersDir();
    std::error_code ec;
    Files::makePrivateDirs(folder, ec);
    if (!ListenerFiles::trusted(folder)) {
        Log::write("disconnect: could not use the listeners folder for " + id + ": it is not a private folder");
        return false;
    }
    std::string why;
    json gone = {{"at", Clock::wallSeconds()}, {"id", id}};
    if (!ListenerFiles::put(ListenerFiles::gone(id, folder), gone.dump(-1, ' ', false, json::error_handler_t::replace),
                            why))
        Log::write("disconnect: could not write the gone record of " + id + ": " + why);

    auto file = ListenerFiles::signIn(id, folder);
    auto doc = registration(folder, id);
    if (doc) {
        auto mode = doc->find("mode");
        if (mode != doc->end() && mode->is_string() && mode->get<std::string>() == "listen") {
            (*doc)["stop"] = true;
            if (ListenerFiles::put(file, doc->dump(-1, ' ', false, json::error_handler_t::replace), why)) {
                Log::write("disconnect: asked " + id + " to stop");
                return true;
            }
            Log::write("disconnect: could not ask " + id + " to stop: " + why);
            // A listener that cannot be asked is removed instead.
        }
    }
    if (!doc) {
        Log::write("disconnect: no registration for " + id);
        return false;
    }
    if (!fs::remove(file, ec)) {
        Log::write("disconnect: could not remove " + id + ": " + (ec ? ec.message() : std::string("no file")));
        return false;
    }
    Log::write("disconnect: removed " + id);
    return true;
}

std::string ListenerAgents::connectCommand() const { return ShellWord::quoted(tool_.string()) + " listen"; }

}  // namespace lumra
