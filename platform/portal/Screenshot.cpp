#include "platform/portal/Screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {

constexpr const char* iface = "org.freedesktop.portal.Screenshot";
// A still larger than this is no screenshot of any screen here.
constexpr off_t largestShot = off_t(512) << 20;

std::string realFolder(const std::string& path) {
    if (path.empty()) return {};
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

struct Screenshot::Impl {
    std::string address;
    std::shared_ptr<Bus> bus;
    State state = State::unknown;

    bool open(std::string* why) {
        if (bus) return true;
        bus = Bus::open(address, why);
        if (!bus) state = State::absent;
        return bus != nullptr;
    }
};

Screenshot::Screenshot(std::string address) : impl_(std::make_shared<Impl>()) { impl_->address = std::move(address); }

Screenshot::~Screenshot() = default;

bool Screenshot::unavailable() const { return impl_->state == State::absent; }

Screenshot::State Screenshot::state() const { return impl_->state; }

void Screenshot::check(std::function<void(State)> done) {
    auto impl = impl_;
    std::string why;
    if (!impl->open(&why)) {
        if (done) done(impl->state);
        return;
    }
    std::weak_ptr<Impl> weak = impl;
    impl->bus->property(iface, "version", [weak, done](GVariant* version) {
        auto impl = weak.lock();
        if (!impl) return;
        if (!version || !g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32)) impl->state = State::absent;
        if (done) done(impl->state);
    });
}

void Screenshot::take(Done done) {
    auto impl = impl_;
    if (impl->state == State::absent) return done(Outcome::absent, {}, "the desktop has no Screenshot portal");
    std::string why;
    if (!impl->open(&why)) return done(Outcome::absent, {}, why);
    const std::string token = impl->bus->token();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    std::weak_ptr<Impl> weak = impl;
    impl->bus->request(iface, "Screenshot", g_variant_new("(sa{sv})", "", &b), token,
                       [weak, done = std::move(done)](unsigned response, GVariant* results, const std::string& error) {
                           auto impl = weak.lock();
                           if (!impl) return;
                           if (!results) {
                               // No such interface or no portal at all: no stills this run.
                               const bool absent = error.find("UnknownMethod") != std::string::npos ||
                                                   error.find("UnknownInterface") != std::string::npos ||
                                                   error.find("ServiceUnknown") != std::string::npos ||
                                                   error.find("No such interface") != std::string::npos;
                               impl->state = absent ? State::absent : State::failing;
                               return done(absent ? Outcome::absent : Outcome::failed, {}, error);
                           }
                           if (response != 0) {
                               // Asked without a dialog: nobody was asked, so nobody declined.
                               impl->state = State::failing;
                               return done(Outcome::failed, {},
                                           response == 1
                                               ? "the desktop's Screenshot portal answered \"cancelled\" without "
                                                 "asking anyone (it could not take the still)"
                                               : "the desktop's Screenshot portal ended the request without a still");
                           }
                           const gchar* uri = nullptr;
                           if (!g_variant_lookup(results, "uri", "&s", &uri) || !uri) {
                               impl->state = State::failing;
                               return done(Outcome::failed, {}, "the portal gave no picture");
                           }
                           gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
                           if (!path) {
                               impl->state = State::failing;
                               return done(Outcome::failed, {}, "the portal's picture is not a local file");
                           }
                           std::string file = path;
                           g_free(path);
                           impl->state = State::giving;
                           done(Outcome::taken, file, {});
                       });
}

std::vector<std::string> Screenshot::shotFolders() {
    std::vector<std::string> out;
    auto add = [&](const std::string& folder) {
        const std::string real = realFolder(folder);
        if (real.empty() || real == "/") return false;
        for (auto& f : out)
            if (f == real) return true;
        out.push_back(real);
        return true;
    };
    // The pictures folder as GLib names it, and as Qt-based portals fall back
    // to it without a user-dirs file; a shell saves into home itself where
    // there is no pictures folder.
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable && homeVariable[0] == '/' ? homeVariable
                             : g_get_home_dir()                     ? g_get_home_dir()
                                                                    : "";
    const gchar* named = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    bool pictures = false;
    for (const std::string& folder : {std::string(named ? named : ""), home.empty() ? std::string() : home + "/Pictures"}) {
        if (folder.empty() || !add(folder)) continue;
        pictures = true;
        add(folder + "/Screenshots");
    }
    if (!pictures && !home.empty()) add(home);
    add(g_get_tmp_dir());
    add(g_get_user_runtime_dir());
    return out;
}

std::optional<std::string> Screenshot::read(const std::string& file, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
        if (why) *why = "the portal's picture " + reason + "; it is left alone";
        return std::nullopt;
    };
    const auto slash = file.rfind('/');
    if (file.empty() || file[0] != '/' || slash == std::string::npos || slash + 1 == file.size())
        return refuse("has no absolute path");
    const std::string name = file.substr(slash + 1);
    auto endsWith = [&](const char* ext) {
        const std::string e = ext;
        if (name.size() <= e.size()) return false;
        std::string tail = name.substr(name.size() - e.size());
        for (char& c : tail) c = char(g_ascii_tolower(c));
        return tail == e;
    };
    if (!endsWith(".png") && !endsWith(".jpg") && !endsWith(".jpeg")) return refuse("is not named as a picture");
    const std::string folder = realFolder(slash == 0 ? "/" : file.substr(0, slash));
    bool known = false;
    for (auto& f : shotFolders()) known = known || f == folder;
    if (!known) return refuse("is not in a folder portals save stills to");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return refuse("has a folder that cannot be opened");
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::close(dir);
        return refuse("cannot be opened as a file (a link, or gone)");
    }
    struct stat st {};
    std::optional<std::string> failure;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) failure = "is not a regular file";
    else if (st.st_uid != ::geteuid()) failure = "belongs to another user";
    else if (st.st_nlink != 1) failure = "has other names";
    else if (st.st_size > largestShot) failure = "is too large for a still";
    std::string bytes;
    if (!failure) {
        bytes.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (got != bytes.size()) failure = "could not be read whole";
    }
    ::close(fd);
    if (failure) {
        ::close(dir);
        return refuse(*failure);
    }
    // Removed only while the name is still the file that was read.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        ::unlinkat(dir, name.c_str(), 0);
    ::close(dir);
    return bytes;
}

}  // namespace lumra::portal
