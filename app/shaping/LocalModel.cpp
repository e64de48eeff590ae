#include "app/shaping/LocalModel.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "app/shaping/ModelFiles.h"
#include "app/shaping/FolderModel.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeRunner.h"
#include "app/shaping/ShapeText.h"
#include "platform/store/Json.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/Http.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"
#include "platform/text/Unicode.h"

#ifndef LUMRA_MODEL_MANIFEST
#define LUMRA_MODEL_MANIFEST "https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json"
#endif

namespace lumra {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxManifest = 1u << 20;
constexpr double requestTimeout = 60.0;

void log(const std::string& line) { ShapeHooks::write(line); }

bool hasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string lowerAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "offline", "error <code>" or "error".
std::string describe(const HttpError& e) {
    if (e.kind == HttpError::Kind::offline) return "offline";
    if (e.code != 0) return "error " + std::to_string(e.code);
    return "error";
}

// Opens (creating when missing) each folder of `relative` under `dir`, never following a link.
int openParent(int dir, const std::vector<std::string>& pieces, std::string& why) {
    int fd = ::dup(dir);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (::mkdirat(fd, pieces[i].c_str(), 0700) != 0 && errno != EEXIST) {
            why = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        int next = ::openat(fd, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_RDONLY);
        ::close(fd);
        if (next < 0) {
            why = std::strerror(errno);
            return -1;
        }
        fd = next;
    }
    return fd;
}

using modelfiles::splitPath;

bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0;
}

}  // namespace

// ---- manifest

std::int64_t LocalModel::Manifest::totalBytes() const {
    std::int64_t sum = 0;
    for (auto& f : files) {
        if (f.bytes > 0 && sum > std::numeric_limits<std::int64_t>::max() - f.bytes)
            return std::numeric_limits<std::int64_t>::max();
        sum += f.bytes;
    }
    return sum;
}

bool LocalModel::validName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (auto& cp : shapetext::codePoints(name)) {
        UChar32 c = cp.c;
        bool ok = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' || c == '_' || c == '.';
        if (!ok || c == 0xFFFD) return false;
    }
    return true;
}

bool LocalModel::allowsHTTP(std::string_view url) { return Http::isLoopbackHTTP(url); }

bool LocalModel::placeholder(std::string_view url) {
    // scheme://[userinfo@]host[:port]/…
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    auto rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']') == std::string_view::npos)
        rest = rest.substr(0, colon);
    std::string host = lowerAscii(std::string(rest));
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

std::optional<std::string> LocalModel::Manifest::problem() const {
    if (!validName(name) || !validName(version)) return "bad name or version";
    if (files.empty()) return "no files";
    std::set<std::string> seen;
    for (auto& f : files) {
        // A NUL would cut the path short on its way to the disk; no control character passes.
        if (f.path.empty() || f.path.front() == '/' || hasControl(f.path)) return "bad path";
        for (auto& piece : splitPath(f.path))
            if (piece.empty() || piece == "." || piece == "..") return "bad path";
        if (f.path == fileName) return "bad path";
        if (!seen.insert(lowerAscii(text::lower(f.path))).second) return "bad path";
        // A copied model's files have no location; a served one's must be fetchable.
        if (fromFolder ? !f.url.empty() : (hasControl(f.url) || !Http::allowed(f.url))) return "bad url";
        if (f.bytes < 0 || f.bytes > maxBytes) return "bad file";
        if (f.sha256.size() != 64) return "bad file";
        for (char c : f.sha256)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return "bad file";
    }
    if (totalBytes() > maxBytes) return "too large";
    return std::nullopt;
}

std::optional<LocalModel::Manifest> LocalModel::Manifest::decode(std::string_view json) {
    auto parsed = Json::parse(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    auto str = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Manifest m;
    auto name = str(j, "name"), version = str(j, "version");
    auto files = j.find("files");
    if (!name || !version || files == j.end() || !files->is_array()) return std::nullopt;
    m.name = *name;
    m.version = *version;
    if (auto origin = j.find("origin"); origin != j.end()) {
        if (!origin->is_string()) return std::nullopt;
        m.fromFolder = origin->get<std::string>() == "folder";
    }
    for (auto& f : *files) {
        if (!f.is_object()) return std::nullopt;
        auto path = str(f, "path"), url = str(f, "url"), sha = str(f, "sha256");
        auto bytes = f.find("bytes");
        if (!path || !url || !sha || bytes == f.end()) return std::nullopt;
        File file;
        if (bytes->is_number_integer()) file.bytes = bytes->get<std::int64_t>();
        else if (bytes->is_number_unsigned() && bytes->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            file.bytes = static_cast<std::int64_t>(bytes->get<std::uint64_t>());
        else return std::nullopt;
        file.path = *path;
        file.url = *url;
        file.sha256 = *sha;
        m.files.push_back(std::move(file));
    }
    return m;
}

std::string LocalModel::Manifest::encode() const {
    nlohmann::json files = nlohmann::json::array();
    for (auto& f : this->files) files.push_back({{"path", f.path}, {"url", f.url}, {"bytes", f.bytes}, {"sha256", f.sha256}});
    nlohmann::json j = {{"name", name}, {"version", version}, {"files", files}};
    if (fromFolder) j["origin"] = "folder";
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool LocalModel::State::operator==(const State& o) const {
    if (kind != o.kind) return false;
    if (kind == downloading) return fraction == o.fraction;
    if (kind == failed) return reason == o.reason;
    return true;
}

std::string LocalModel::sizeText(std::int64_t bytes) {
    double mb = static_cast<double>(bytes) / 1000000.0;
    if (mb >= 1000) {
        double gb = std::round(mb / 100) / 10;
        if (gb == std::floor(gb)) return fmt::format("{} GB", static_cast<long long>(gb));
        return fmt::format("{} GB", gb);
    }
    long long m = std::llround(mb);
    return fmt::format("{} MB", std::max(1LL, m));
}

fs::path LocalModel::root() { return Paths::applicationSupport() / "Models"; }

std::string LocalModel::manifestURL() {
    auto stored = Defaults::standard().object("ShapeManifestURL");
    if (stored && stored->is_string()) {
        auto url = stored->get<std::string>();
        if (!hasControl(url) && Http::allowed(url)) return url;
    }
    return LUMRA_MODEL_MANIFEST;
}

// ---- the store

struct Transfer {
    int fd = -1;
    std::string tmpName;
    Sha256 hash;
    std::int64_t written = 0;
    std::int64_t limit = 0;
    std::int64_t before = 0;  // bytes of the files already done
    std::int64_t total = 1;
    std::atomic<bool> overflow{false};
    int writeError = 0;
    std::int64_t lastPercent = -1;
    std::shared_ptr<HttpTask> task;
};

struct Job {
    LocalModel::Manifest manifest;
    fs::path staging;
    std::optional<fs::path> replacing;
    std::size_t index = 0;
    std::int64_t doneBytes = 0;
    std::int64_t shownPercent = -1;
    int rootFd = -1;
    int stagingFd = -1;
    std::shared_ptr<Transfer> transfer;
    std::vector<std::string> tmpNames;
};

struct LocalModel::Impl {
    Config config;
    mutable std::mutex lock;
    State state;
    std::optional<fs::path> installed;
    Queue work{"app.lumra.Lumra.localModel"};
    std::unique_ptr<Job> job;  // work only
    std::shared_ptr<Timer> checkTimer;
    std::optional<double> lastCheckWall;  // main thread

    void set(LocalModel* self, const State& next, std::optional<fs::path> folder = std::nullopt) {
        bool changed;
        {
            std::lock_guard g(lock);
            changed = !(next == state) || (folder && (!installed || *installed != *folder));
            state = next;
            if (folder) installed = folder;
        }
        if (changed) Notifications::shared().post(LocalModel::didChange, self);
    }
};

namespace {

std::optional<fs::path> findInstalled(const fs::path& root) {
    auto stored = Defaults::standard().object("shapeLocalModel");
    if (!stored || !stored->is_string()) return std::nullopt;
    std::string name = stored->get<std::string>();
    if (!FolderModel::installed(root, name)) return std::nullopt;
    return root / name;
}

}  // namespace

LocalModel::LocalModel(Config config) : impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
    if (!impl_->config.canRun) impl_->config.canRun = [] { return ShapeRunner::canRun(); };
    if (auto folder = findInstalled(impl_->config.root)) {
        impl_->installed = folder;
        impl_->state = State::makeReady();
    }
}

LocalModel::~LocalModel() = default;

std::shared_ptr<LocalModel> LocalModel::make(Config config) {
    // What a copy or download cut short left behind.
    if (int swept = FolderModel::sweep(config.root))
        log(fmt::format("shape: removed {} unfinished cop{} from the models folder", swept, swept == 1 ? "y" : "ies"));
    std::shared_ptr<LocalModel> model(new LocalModel(std::move(config)));
    if (model->impl_->config.scheduleChecks) {
        std::weak_ptr<LocalModel> weak = model;
        model->impl_->checkTimer = Timer::once(Queue::main(), firstCheckAfter, [weak] {
            if (auto self = weak.lock()) self->checkForUpdate();
        });
    }
    return model;
}

LocalModel& LocalModel::shared() {
    static std::shared_ptr<LocalModel>* model = new std::shared_ptr<LocalModel>(make(Config{root(), true, nullptr, nullptr}));
    return **model;
}

const fs::path& LocalModel::folder() const { return impl_->config.root; }

LocalModel::State LocalModel::state() const {
    std::lock_guard g(impl_->lock);
    return impl_->state;
}

bool LocalModel::isDownloading() const { return state().kind == State::downloading; }
bool LocalModel::isReady() const { return state().kind == State::ready; }

std::optional<fs::path> LocalModel::modelDirectory() const {
    std::lock_guard g(impl_->lock);
    if (impl_->state.kind != State::ready) return std::nullopt;
    return impl_->installed;
}

void LocalModel::preview(const State& s) {
    bool readyWithFolder;
    {
        std::lock_guard g(impl_->lock);
        readyWithFolder = impl_->state.kind == State::ready && impl_->installed;
    }
    if (s.kind == State::ready && !readyWithFolder) impl_->set(this, s, impl_->config.root);
    else impl_->set(this, s);
}

// ---- fetching the manifest

void LocalModel::fetchManifest(bool quietly, std::function<void(std::optional<Manifest>)> done) {
    auto self = shared_from_this();
    if (!Queue::onMain()) {
        // Release builds hop to main rather than stopping the program.
        Queue::main().async([self, quietly, done] { self->fetchManifest(quietly, done); });
        return;
    }
    HttpRequest request;
    request.url = manifestURL();
    request.timeout = requestTimeout;
    request.maxBody = maxManifest;
    Http::send(std::move(request), impl_->work, [self, quietly, done](HttpResponse response) {
        std::optional<Manifest> manifest;
        std::optional<std::string> reason;
        if (response.error) {
            reason = response.error->kind == HttpError::Kind::tooLarge ? std::string("unreadable")
                                                                        : describe(*response.error);
        } else if (response.status == 200) {
            manifest = Manifest::decode(response.body);
            reason = manifest ? manifest->problem() : std::optional<std::string>("unreadable");
            if (manifest && !reason && manifest->fromFolder) reason = "bad url";
        } else {
            reason = "http " + std::to_string(response.status);
        }
        Queue::main().async([self, quietly, done, manifest, reason] {
            if (!reason) {
                if (done) done(manifest);
                return;
            }
            log("shape: wisp-1-mini manifest not read (" + *reason + ")");
            auto s = self->state();
            if (!quietly && s.kind != State::downloading && s.kind != State::ready)
                self->impl_->set(self.get(), State::makeFailed("manifest: " + *reason));
            if (done) done(std::nullopt);
        });
    });
}

// ---- the download pipeline (work queue)

namespace {

void closeJobFds(Job& job) {
    if (job.transfer && job.transfer->fd >= 0) {
        ::close(job.transfer->fd);
        job.transfer->fd = -1;
    }
    if (job.rootFd >= 0) {
        for (auto& t : job.tmpNames) ::unlinkat(job.rootFd, t.c_str(), 0);
        ::close(job.rootFd);
    }
    if (job.stagingFd >= 0) ::close(job.stagingFd);
    job.rootFd = job.stagingFd = -1;
}

}  // namespace

struct LocalModelPipeline {
    static void start(const std::shared_ptr<LocalModel>& self, const LocalModel::Manifest& manifest,
                      std::optional<fs::path> replacing) {
        auto& impl = *self->impl_;
        if (impl.job) return;
        auto job = std::make_unique<Job>();
        job->manifest = manifest;
        job->replacing = replacing;
        auto root = impl.config.root;
        std::string stagingName = ".download-" + makeUuid();
        job->staging = root / stagingName;
        impl.job = std::move(job);
        if (auto p = manifest.problem()) return fail(self, "manifest: " + *p);
        std::error_code ec;
        Files::makePrivateDirs(root, ec);
        if (ec || ::mkdir(impl.job->staging.c_str(), 0700) != 0) {
            std::string why = ec ? ec.message() : std::strerror(errno);
            return fail(self, "could not make " + stagingName + ": " + why);
        }
        impl.job->rootFd = ::open(root.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_RDONLY);
        impl.job->stagingFd = ::openat(impl.job->rootFd, stagingName.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_RDONLY);
        if (impl.job->rootFd < 0 || impl.job->stagingFd < 0 || !FolderModel::hold(impl.job->stagingFd))
            return fail(self, "could not make " + stagingName + ": " + std::strerror(errno));
        // Checked before a byte comes: a download that cannot fit fails now,
        // not after filling the disk.
        std::optional<std::int64_t> free;
        if (impl.config.freeBytes) {
            free = impl.config.freeBytes(root);
        } else if (struct statvfs vs {}; ::fstatvfs(impl.job->rootFd, &vs) == 0) {
            free = static_cast<std::int64_t>(std::min<unsigned long long>(
                static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize, std::numeric_limits<std::int64_t>::max()));
        }
        if (free && *free < manifest.totalBytes())
            return fail(self, fmt::format("not enough free space ({} needed, {} free)",
                                          LocalModel::sizeText(manifest.totalBytes()), LocalModel::sizeText(*free)));
        auto n = manifest.files.size();
        log(fmt::format("shape: downloading {} {}, {} file{}, {:.0f} MB{}", manifest.name, manifest.version, n,
                        n == 1 ? "" : "s", static_cast<double>(manifest.totalBytes()) / 1000000.0,
                        replacing ? ", over " + replacing->filename().string() : std::string()));
        next(self);
    }

    static void next(const std::shared_ptr<LocalModel>& self) {
        auto& impl = *self->impl_;
        if (!impl.job) return;
        auto& job = *impl.job;
        if (job.index >= job.manifest.files.size()) return install(self);
        const auto& file = job.manifest.files[job.index];
        if (!Http::allowed(file.url)) return fail(self, "bad url");
        auto t = std::make_shared<Transfer>();
        t->tmpName = ".download-" + makeUuid() + ".tmp";
        t->fd = ::openat(job.rootFd, t->tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (t->fd < 0) return fail(self, file.path + ": could not keep (" + std::strerror(errno) + ")");
        job.tmpNames.push_back(t->tmpName);
        if (!FolderModel::hold(t->fd)) {
            ::close(t->fd);
            t->fd = -1;
            return fail(self, file.path + ": could not keep (" + std::strerror(errno) + ")");
        }
        t->limit = file.bytes;
        t->before = job.doneBytes;
        t->total = std::max<std::int64_t>(job.manifest.totalBytes(), 1);
        t->lastPercent = job.shownPercent;
        job.transfer = t;
        std::weak_ptr<LocalModel> weak = self;
        Queue work = impl.work;
        HttpRequest request;
        request.url = file.url;
        // A file of hundreds of MB may take long; a transfer that stalls for a minute ends.
        request.timeout = 6 * 3600;
        request.stallTimeout = requestTimeout;
        auto sink = [t, weak, work](std::string_view bytes) {
            // Stop the moment the file passes its listed size: a server cannot fill the disk.
            if (t->written + static_cast<std::int64_t>(bytes.size()) > t->limit) {
                t->written += static_cast<std::int64_t>(bytes.size());
                t->overflow = true;
                return false;
            }
            std::size_t off = 0;
            while (off < bytes.size()) {
                ssize_t n = ::write(t->fd, bytes.data() + off, bytes.size() - off);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    t->writeError = errno;
                    return false;
                }
                off += static_cast<std::size_t>(n);
            }
            t->hash.update(bytes);
            t->written += static_cast<std::int64_t>(bytes.size());
            std::int64_t done = t->before + std::min(t->limit, t->written);
            double fraction = static_cast<double>(done) / static_cast<double>(t->total);
            auto percent = static_cast<std::int64_t>(std::floor(100.0 * fraction));
            if (percent != t->lastPercent) {
                t->lastPercent = percent;
                work.async([weak, t, percent, fraction] {
                    auto s = weak.lock();
                    if (!s || !s->impl_->job || s->impl_->job->transfer != t) return;
                    if (percent == s->impl_->job->shownPercent) return;
                    s->impl_->job->shownPercent = percent;
                    progress(s, fraction);
                });
            }
            return true;
        };
        t->task = Http::download(std::move(request), sink, work, [weak, t](HttpResponse response) {
            if (auto s = weak.lock()) finished(s, t, response);
        });
    }

    static void progress(const std::shared_ptr<LocalModel>& self, double fraction) {
        Queue::main().async([self, fraction] {
            if (self->state().kind != LocalModel::State::downloading) return;
            self->impl_->set(self.get(), LocalModel::State::makeDownloading(std::clamp(fraction, 0.0, 1.0)));
        });
    }

    static void finished(const std::shared_ptr<LocalModel>& self, const std::shared_ptr<Transfer>& t,
                         const HttpResponse& response) {
        auto& impl = *self->impl_;
        if (!impl.job || impl.job->transfer != t) return;
        auto& job = *impl.job;
        const auto& file = job.manifest.files[job.index];
        if (t->overflow) return fail(self, fmt::format("{}: size {}, not {}", file.path, t->written, file.bytes));
        if (t->writeError)
            return fail(self, file.path + ": could not keep (" + std::strerror(t->writeError) + ")");
        if (response.error) return fail(self, file.path + ": " + describe(*response.error));
        if (response.status != 200) return fail(self, file.path + ": http " + std::to_string(response.status));
        bool synced = ::fsync(t->fd) == 0;
        ::close(t->fd);
        t->fd = -1;
        if (!synced) return fail(self, file.path + ": could not keep (" + std::strerror(errno) + ")");
        if (t->written != file.bytes) return fail(self, fmt::format("{}: size {}, not {}", file.path, t->written, file.bytes));
        if (t->hash.hex() != lowerAscii(file.sha256)) return fail(self, file.path + ": sha256 mismatch");
        // Into the staging folder at its manifest path, relative to the folder we made.
        auto pieces = splitPath(file.path);
        std::string why;
        int parent = openParent(job.stagingFd, pieces, why);
        if (parent < 0) return fail(self, file.path + ": could not keep (" + why + ")");
        bool moved = renameNoReplace(job.rootFd, t->tmpName.c_str(), parent, pieces.back().c_str());
        int err = errno;
        ::close(parent);
        if (!moved) return fail(self, file.path + ": could not keep (" + std::strerror(err) + ")");
        std::erase(job.tmpNames, t->tmpName);
        job.transfer.reset();
        job.doneBytes += file.bytes;
        job.index += 1;
        next(self);
    }

    static void install(const std::shared_ptr<LocalModel>& self) {
        auto& impl = *self->impl_;
        if (!impl.job) return;
        auto& job = *impl.job;
        std::string name = job.manifest.folderName();
        fs::path folder = impl.config.root / name;
        auto fail_ = [&](const std::string& why) { fail(self, "could not install: " + why); };

        std::string bytes = job.manifest.encode();
        int fd = ::openat(job.stagingFd, LocalModel::Manifest::fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail_(std::strerror(errno));
        bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        int err = errno;
        ::close(fd);
        if (!ok) return fail_(std::strerror(err));

        // The old folder goes aside first and comes back if the new one cannot move in.
        std::string aside;
        if (::faccessat(job.rootFd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            aside = ".replaced-" + makeUuid();
            if (!renameNoReplace(job.rootFd, name.c_str(), job.rootFd, aside.c_str())) return fail_(std::strerror(errno));
        }
        std::string stagingName = job.staging.filename().string();
        if (impl.config.beforeMoveIn) impl.config.beforeMoveIn(job.staging);
        if (!renameNoReplace(job.rootFd, stagingName.c_str(), job.rootFd, name.c_str())) {
            err = errno;
            if (!aside.empty()) renameNoReplace(job.rootFd, aside.c_str(), job.rootFd, name.c_str());
            return fail_(std::strerror(err));
        }
        std::error_code ec;
        if (!aside.empty()) fs::remove_all(impl.config.root / aside, ec);
        auto replacing = job.replacing;
        closeJobFds(job);
        impl.job.reset();
        Defaults::standard().set("shapeLocalModel", name);
        log("shape: " + name + " ready");
        std::weak_ptr<LocalModel> weak = self;
        Queue::main().async([self, folder, replacing] {
            self->impl_->set(self.get(), LocalModel::State::makeReady(), folder);
            if (replacing && *replacing != folder) {
                self->impl_->work.async([replacing] {
                    std::error_code e;
                    fs::remove_all(*replacing, e);
                    log("shape: " + replacing->filename().string() + " removed");
                });
            }
        });
    }

    static void fail(const std::shared_ptr<LocalModel>& self, const std::string& reason) {
        auto& impl = *self->impl_;
        bool update = impl.job && impl.job->replacing.has_value();
        if (impl.job) {
            if (impl.job->transfer && impl.job->transfer->task) impl.job->transfer->task->cancel();
            closeJobFds(*impl.job);
            std::error_code ec;
            fs::remove_all(impl.job->staging, ec);
            impl.job.reset();
        }
        log("shape: wisp-1-mini download failed (" + reason + ")");
        if (!update)
            Queue::main().async([self, reason] { self->impl_->set(self.get(), LocalModel::State::makeFailed(reason)); });
    }
};

void LocalModel::download(const Manifest& manifest) {
    auto self = shared_from_this();
    if (!Queue::onMain()) {
        Queue::main().async([self, manifest] { self->download(manifest); });
        return;
    }
    auto s = state();
    if (s.kind == State::downloading) return;
    // Ready with a model the user copied in: the download is another model beside it.
    if (s.kind == State::ready) {
        auto folder = modelDirectory();
        auto m = folder ? FolderModel::installed(impl_->config.root, folder->filename().string()) : std::nullopt;
        if (!m || !m->fromFolder) return;
    }
    impl_->set(this, State::makeDownloading(0));
    impl_->work.async([self, manifest] { LocalModelPipeline::start(self, manifest, std::nullopt); });
}

void LocalModel::checkIfDue() {
    const double since = impl_->lastCheckWall ? Clock::wallSeconds() - *impl_->lastCheckWall : checkEvery;
    if (since >= checkEvery || since < 0) return checkForUpdate();
    if (impl_->config.scheduleChecks) {
        std::weak_ptr<LocalModel> weak = shared_from_this();
        impl_->checkTimer = Timer::once(Queue::main(), recheckEvery, [weak] {
            if (auto s = weak.lock()) s->checkIfDue();
        });
    }
}

void LocalModel::checkForUpdate() {
    auto self = shared_from_this();
    impl_->lastCheckWall = Clock::wallSeconds();
    if (impl_->config.scheduleChecks) {
        std::weak_ptr<LocalModel> weak = self;
        impl_->checkTimer = Timer::once(Queue::main(), recheckEvery, [weak] {
            if (auto s = weak.lock()) s->checkIfDue();
        });
    }
    if (!impl_->config.canRun()) return;
    auto folder = modelDirectory();
    if (!folder) return;
    auto stored = Defaults::standard().object("shapeLocalModel");
    if (!stored || !stored->is_string() || stored->get<std::string>() != folder->filename().string()) return;
    // A model copied from the user's folder is theirs: nothing replaces it.
    auto current = FolderModel::installed(impl_->config.root, folder->filename().string());
    if (!current || current->fromFolder) return;
    fetchManifest(false, [self, folder](std::optional<Manifest> manifest) {
        if (!manifest || manifest->folderName() == folder->filename().string()) return;
        if (self->modelDirectory() != folder) return;
        auto m = *manifest;
        self->impl_->work.async([self, m, folder] { LocalModelPipeline::start(self, m, folder); });
    });
}

std::vector<std::string> LocalModel::installedFolders() const {
    std::vector<std::string> out;
    for (auto& m : FolderModel::list(impl_->config.root)) out.push_back(m.folderName);
    return out;
}

std::optional<std::string> LocalModel::inUse() const {
    auto folder = modelDirectory();
    if (!folder) return std::nullopt;
    return folder->filename().string();
}

std::string LocalModel::inUseName() const {
    auto in = inUse();
    if (!in) return {};
    auto m = FolderModel::installed(impl_->config.root, *in);
    return m ? m->name : std::string();
}

bool LocalModel::use(const std::string& folderName) {
    if (!FolderModel::installed(impl_->config.root, folderName)) return false;
    Defaults::standard().set("shapeLocalModel", folderName);
    log("shape: " + folderName + " in use");
    impl_->set(this, State::makeReady(), impl_->config.root / folderName);
    return true;
}

void LocalModel::addFolder(const fs::path& folder, std::function<void(std::int64_t, std::int64_t)> progress,
                           std::function<void(AddResult)> done) {
    auto self = shared_from_this();
    impl_->work.async([self, folder, progress, done] {
        std::int64_t shown = -1;
        auto report = [&](std::int64_t now, std::int64_t total) {
            // Whole percents only, so a large copy wakes the main thread at most 101 times.
            std::int64_t percent = total > 0 ? now * 100 / total : 100;
            if (percent == shown || !progress) return;
            shown = percent;
            Queue::main().async([progress, now, total] { progress(now, total); });
        };
        auto added = FolderModel::add(self->impl_->config.root, folder, report, self->impl_->config.freeBytes);
        if (added.problem) log("shape: " + added.name + " not added (" + *added.problem + ")");
        else log("shape: " + added.folderName + " added from a folder");
        Queue::main().async([done, added] {
            if (done) done({added.problem, added.name, added.folderName});
        });
    });
}

}  // namespace lumra
