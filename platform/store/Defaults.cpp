#include "platform/store/Defaults.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/store/Paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumra {

namespace {

constexpr std::size_t maxFileBytes = 8u << 20;

// Names another domain may have: no folder steps.
bool usableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct Stamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Holds flock on the domain's folder: one writer at a time across processes.
// The lock is on the folder because the file itself is replaced by each write.
struct FolderLock {
    int fd = -1;
    explicit FolderLock(const fs::path& folder) {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd >= 0) ::close(fd);  // closing releases the lock
    }
};

}  // namespace

struct Defaults::Impl {
    std::string name;
    bool memoryOnly = false;
    std::optional<fs::path> folder;  // none: the config folder, looked up at each use

    mutable std::mutex mutex;
    json registered = json::object();
    mutable json stored = json::object();
    mutable Stamp stamp;
    mutable fs::path loadedFrom;
    // Changes whose write failed; they are kept for this run and tried again
    // with the next write, so a passing disk error loses nothing.
    std::map<std::string, std::optional<json>> unsaved;

    fs::path dir() const { return folder ? *folder : Paths::config(); }
    fs::path file() const { return dir() / (name + ".json"); }

    enum class FileState { ok, missing, damaged, unreadable };

    // What the file holds; a damaged or unreadable file reads as empty.
    static json readFile(const fs::path& path, FileState* state = nullptr) {
        std::error_code ec;
        auto text = Files::read(path, ec, maxFileBytes);
        auto say = [&](FileState s) {
            if (state) *state = s;
        };
        if (!text) {
            say(ec.value() == ENOENT ? FileState::missing
                : ec.value() == EFBIG ? FileState::damaged
                                      : FileState::unreadable);
            return json::object();
        }
        auto parsed = Json::parse(*text);
        if (!parsed || !parsed->is_object()) {
            say(FileState::damaged);
            return json::object();
        }
        say(FileState::ok);
        return std::move(*parsed);
    }

    void applyUnsaved(json& object) const {
        for (auto& [key, value] : unsaved) {
            if (value)
                object[key] = *value;
            else
                object.erase(key);
        }
    }

    // Caller holds mutex.
    const json& current() const {
        if (memoryOnly) return stored;
        fs::path path = file();
        Stamp now = stampOf(path);
        if (path != loadedFrom || !(now == stamp)) {
            stored = readFile(path);
            applyUnsaved(stored);
            stamp = now;
            loadedFrom = path;
        }
        return stored;
    }

    // Caller holds mutex and the folder lock: writes what the file holds now
    // with the unsaved changes over it.
    void commit() {
        fs::path path = file();
        FileState state = FileState::ok;
        json fresh = readFile(path, &state);
        std::error_code ec;
        // A file that could not be read may be fine (EIO, EACCES): writing
        // now would replace the user's settings with this run's changes.
        bool writable = state != FileState::unreadable;
        if (state == FileState::damaged) {
            // Never write over settings that could not be decoded: keep them beside.
            writable = Files::moveAside(path, ec).has_value();
        }
        applyUnsaved(fresh);
        if (writable && Files::writeAtomic(path, Json::pretty(fresh), ec, 0600)) unsaved.clear();
        stored = std::move(fresh);
        stamp = stampOf(path);
        loadedFrom = path;
    }

    // Caller holds mutex.
    void change(const std::string& key, std::optional<json> value) {
        if (unsaved.empty()) {
            // Writing what the file already says would only cost an fsync.
            const json& now = current();
            auto it = now.find(key);
            if (value ? (it != now.end() && *it == *value) : it == now.end()) return;
        }
        unsaved[key] = std::move(value);
        std::error_code ec;
        if (memoryOnly || !Files::makePrivateDirs(dir(), ec)) {
            applyUnsaved(stored);
            if (memoryOnly) unsaved.clear();
            return;
        }
        FolderLock lock(dir());
        commit();
    }
};

namespace {

std::mutex registryMutex;

std::map<std::string, std::shared_ptr<Defaults::Impl>>& registry() {
    static std::map<std::string, std::shared_ptr<Defaults::Impl>> domains;
    return domains;
}

std::shared_ptr<Defaults::Impl> makeImpl(const std::string& name, bool memoryOnly,
                                         std::optional<fs::path> folder = std::nullopt) {
    auto impl = std::make_shared<Defaults::Impl>();
    impl->name = name;
    impl->memoryOnly = memoryOnly;
    impl->folder = std::move(folder);
    return impl;
}

constexpr const char* standardName = "app.lumra.Lumra";

}  // namespace

Defaults::Defaults(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Defaults::~Defaults() = default;

Defaults& Defaults::standard() {
    // Never destroyed: background threads may still read settings while the process exits.
    static Defaults* instance = new Defaults(makeImpl(standardName, false));
    return *instance;
}

std::shared_ptr<Defaults> Defaults::domain(const std::string& name) {
    if (name == standardName) return std::shared_ptr<Defaults>(&standard(), [](Defaults*) {});
    if (!usableName(name)) return inMemory(name);
    std::lock_guard guard(registryMutex);
    auto& impl = registry()[name];
    if (!impl) impl = makeImpl(name, false);
    return std::make_shared<Defaults>(impl);
}

std::shared_ptr<Defaults> Defaults::inMemory(const std::string& name) {
    return std::make_shared<Defaults>(makeImpl(name, true));
}

void Defaults::resetStandardForTesting(const std::string& folder) {
    standard().impl_ = makeImpl(standardName, false, fs::path(folder));
    std::lock_guard guard(registryMutex);
    registry().clear();
}

const std::string& Defaults::name() const { return impl_->name; }

void Defaults::registerDefaults(const json& object) {
    if (!object.is_object()) return;
    std::lock_guard guard(impl_->mutex);
    for (auto& [key, value] : object.items()) impl_->registered[key] = value;
}

std::optional<json> Defaults::object(const std::string& key) const {
    std::lock_guard guard(impl_->mutex);
    const json& stored = impl_->current();
    if (auto it = stored.find(key); it != stored.end()) return *it;
    if (auto it = impl_->registered.find(key); it != impl_->registered.end()) return *it;
    return std::nullopt;
}

bool Defaults::hasStored(const std::string& key) const {
    std::lock_guard guard(impl_->mutex);
    return impl_->current().contains(key);
}

namespace {

std::optional<bool> boolFromText(const std::string& s) {
    std::string lower;
    for (char c : s) lower += char(std::tolower((unsigned char)c));
    if (lower == "true" || lower == "yes" || lower == "1") return true;
    if (lower == "false" || lower == "no" || lower == "0") return false;
    return std::nullopt;
}

std::optional<double> doubleFromText(const std::string& s) {
    if (s.empty() || std::isspace((unsigned char)s.front())) return std::nullopt;
    try {
        std::size_t used = 0;
        double d = std::stod(s, &used);
        if (used != s.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<long long> integerFrom(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    if (d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return (long long)d;
}

}  // namespace

bool Defaults::boolValue(const std::string& key, bool fallback) const {
    auto v = object(key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return boolFromText(v->get<std::string>()).value_or(fallback);
    return fallback;
}

long long Defaults::integer(const std::string& key, long long fallback) const {
    auto v = object(key);
    if (!v) return fallback;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<unsigned long long>() > (unsigned long long)LLONG_MAX) return fallback;
        return v->get<long long>();
    }
    if (v->is_number_float()) return integerFrom(v->get<double>()).value_or(fallback);
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) {
        if (auto d = doubleFromText(v->get<std::string>())) return integerFrom(*d).value_or(fallback);
    }
    return fallback;
}

double Defaults::doubleValue(const std::string& key, double fallback) const {
    auto v = object(key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return doubleFromText(v->get<std::string>()).value_or(fallback);
    return fallback;
}

std::string Defaults::string(const std::string& key, const std::string& fallback) const {
    auto v = object(key);
    if (!v) return fallback;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return v->dump();
    if (v->is_number_float()) return Json::compact(*v);
    return fallback;
}

std::vector<std::string> Defaults::stringArray(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return {};
    std::vector<std::string> out;
    for (auto& e : *v) {
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

void Defaults::set(const std::string& key, json value) {
    std::lock_guard guard(impl_->mutex);
    if (value.is_null())
        impl_->change(key, std::nullopt);
    else
        impl_->change(key, std::move(value));
}

void Defaults::remove(const std::string& key) {
    std::lock_guard guard(impl_->mutex);
    impl_->change(key, std::nullopt);
}

json Defaults::update(const std::string& key, const std::function<json(const std::optional<json>&)>& change) {
    std::lock_guard guard(impl_->mutex);
    Impl& impl = *impl_;
    auto valueIn = [&](const json& object) -> std::optional<json> {
        if (auto it = object.find(key); it != object.end()) return *it;
        if (auto r = impl.registered.find(key); r != impl.registered.end()) return *r;
        return std::nullopt;
    };
    auto toChange = [](json after) { return after.is_null() ? std::nullopt : std::optional<json>(std::move(after)); };
    std::error_code ec;
    if (impl.memoryOnly || !Files::makePrivateDirs(impl.dir(), ec)) {
        json after = change(valueIn(impl.current()));
        impl.change(key, toChange(after));
        return after;
    }
    // The read and the write sit under one folder lock, so no other writer,
    // in this process or another, falls between them.
    FolderLock lock(impl.dir());
    json fresh = Impl::readFile(impl.file());
    impl.applyUnsaved(fresh);
    json after = change(valueIn(fresh));
    impl.unsaved[key] = toChange(after);
    impl.commit();
    return after;
}

}  // namespace lumra
