#include "app/shaping/CloudEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "app/shaping/ShapeClock.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeText.h"
#include "platform/store/Json.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Http.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"
#include "platform/text/Unicode.h"

#ifndef LUMRA_SHAPE_SERVICE
#define LUMRA_SHAPE_SERVICE "https://shaping.lumra.invalid"
#endif
#ifndef LUMRA_VERSION
#define LUMRA_VERSION "?"
#endif
#ifndef LUMRA_BUILD_NUMBER
#define LUMRA_BUILD_NUMBER "?"
#endif

namespace lumra {

namespace {

constexpr double requestTimeout = 60.0;
constexpr std::size_t maxAnswer = 1u << 20;

std::mutex prewarmLock;
double lastPrewarm = -std::numeric_limits<double>::infinity();

Shape::Outcome failed(std::int64_t ms, std::string reason) {
    Shape::Outcome o;
    o.ms = ms;
    o.reason = std::move(reason);
    return o;
}

}  // namespace

std::string CloudEngine::base() {
    auto stored = Defaults::standard().object("ShapeBaseURL");
    if (stored && stored->is_string()) {
        std::string url = stored->get<std::string>();
        // Words and the token would go in clear over http, so http only to this machine itself.
        if (Http::allowed(url)) return url;
    }
    return LUMRA_SHAPE_SERVICE;
}

std::string CloudEngine::shapeURL() {
    std::string b = base();
    std::string tail;
    auto cut = b.find_first_of("?#");
    if (cut != std::string::npos) {
        tail = b.substr(cut);
        b.resize(cut);
    }
    // An origin without a path gets "/" first.
    auto scheme = b.find("://");
    if (scheme != std::string::npos && b.find('/', scheme + 3) == std::string::npos) b += "/";
    if (b.empty() || b.back() != '/') b += "/";
    return b + "api/shape" + tail;
}

std::string CloudEngine::build() { return std::string(LUMRA_VERSION) + " (" + LUMRA_BUILD_NUMBER + ")"; }

nlohmann::json CloudEngine::body(const std::string& text, const std::optional<std::string>& locale,
                                 const std::vector<std::string>& names, const ShapeOptions& shape,
                                 const std::optional<AppTarget>& app) {
    // An empty identifier is no locale at all.
    std::string language = locale && !locale->empty() ? *locale : "en_US";
    for (auto& c : language)
        if (c == '_') c = '-';
    nlohmann::json b = {
        {"text", text},
        {"language", language},
        {"names", names},
        {"build", build()},
        {"shape", {{"cleanup", shape.cleanup}, {"concise", shape.concise}, {"adapt", shape.adapt}}},
    };
    if (shape.adapt && app) {
        b["app"] = {{"name", app->name}, {"bundle", app->bundle}};
        b["kind"] = std::string(app->kind().rawValue());
    }
    return b;
}

Shape::Outcome CloudEngine::answer(const std::string& input, const std::vector<std::string>& dictionary,
                                   const HttpResponse& response, std::int64_t ms) {
    if (response.error) {
        switch (response.error->kind) {
        case HttpError::Kind::offline: return failed(ms, "offline");
        case HttpError::Kind::tooLarge: return failed(ms, "unreadable");
        default: return failed(ms, "network");
        }
    }
    switch (response.status) {
    case 200: {
        auto parsed = Json::parse(response.body);
        if (!parsed || !parsed->is_object()) return failed(ms, "unreadable");
        const nlohmann::json& j = *parsed;
        auto t = j.find("text");
        if (t == j.end() || !t->is_string()) return failed(ms, "unreadable");
        Shape::Outcome o;
        o.ms = ms;
        std::string raw = t->get<std::string>();
        o.text = text::trimWhitespace(raw);
        if (auto m = j.find("model"); m != j.end() && m->is_string()) o.model = m->get<std::string>();
        if (auto s = j.find("ms"); s != j.end() && s->is_number()) {
            double v = s->get<double>();
            if (std::isfinite(v) && std::fabs(v) < 9e18) o.serverMs = static_cast<std::int64_t>(v);
        }
        o.wordsIn = Shape::wordCount(input);
        o.wordsOut = Shape::wordCount(raw);
        o.reason = Shape::accept(input, *o.text, dictionary);
        o.accepted = !o.reason;
        return o;
    }
    case 400: return failed(ms, "input");
    case 401: return failed(ms, tokenRefusedReason);
    case 429: return failed(ms, "limit");
    case 502: return failed(ms, "upstream");
    default: return failed(ms, "http " + std::to_string(response.status));
    }
}

void CloudEngine::outcome(const std::string& text, const std::optional<std::string>& locale,
                          const ShapeOptions& options, const std::optional<AppTarget>& app, Done done) const {
    double start = Clock::now();
    auto race = std::make_shared<ShapeRace<Shape::Outcome>>(std::move(done));
    auto clock = Timer::once(
        Queue::global(QoS::userInitiated), Shape::budget(text),
        [race, start] { race->finish(failed(Shape::elapsedMs(start), "timeout")); }, ShapeClock::leeway);
    race->setClock(clock);
    Queue::global(QoS::userInitiated).async([race, start, text, locale, options, app] {
        if (race->done()) return;
        auto token = CloudToken::read();
        if (!token) {
            race->finish(failed(Shape::elapsedMs(start), noTokenReason));
            return;
        }
        auto& hooks = ShapeHooks::shared();
        auto dictionary = hooks.dictionary ? hooks.dictionary() : std::vector<std::string>{};
        auto names = Shape::names(text, dictionary);
        HttpRequest request;
        request.method = "POST";
        request.url = shapeURL();
        request.timeout = requestTimeout;
        request.maxBody = maxAnswer;
        request.followRedirects = false;
        try {
            request.body = body(text, locale, names, options, app)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const std::exception&) {
            // A body that cannot be written is never replaced by an empty one: nothing is sent.
            race->finish(failed(Shape::elapsedMs(start), "unsendable"));
            return;
        }
        request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
        auto task = Http::send(std::move(request), Queue::global(QoS::userInitiated),
                               [race, start, text, dictionary](HttpResponse response) {
                                   auto ms = Shape::elapsedMs(start);
                                   race->finish(answer(text, dictionary, response, ms));
                               });
        race->setCancel([task] { task->cancel(); });
    });
}

void CloudEngine::shape(const std::string& text, const ShapeOptions& options, const std::optional<AppTarget>& app,
                        const std::vector<std::string>&, const std::optional<std::string>& locale, double,
                        Answer done) const {
    outcome(text, locale, options, app, [done](Shape::Outcome o) {
        if (done) done(o.accepted ? o.text : std::nullopt);
    });
}

void CloudEngine::prewarm() const {
    {
        std::lock_guard lock(prewarmLock);
        double now = Clock::now();
        if (now - lastPrewarm <= prewarmEvery) return;
        lastPrewarm = now;
    }
    Queue::global(QoS::utility).async([] {
        HttpRequest request;
        request.method = "HEAD";
        request.url = shapeURL();
        request.timeout = requestTimeout;
        request.followRedirects = false;
        Http::send(std::move(request), Queue::global(QoS::utility), [](HttpResponse) {});
    });
}

void CloudEngine::resetPrewarm() {
    std::lock_guard lock(prewarmLock);
    lastPrewarm = -std::numeric_limits<double>::infinity();
}

// ---- the token

std::string CloudToken::file() { return (Paths::config() / "shape-token").string(); }

std::optional<std::string> CloudToken::read() {
    int fd = ::open(file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size > 65536) {
        ::close(fd);
        return std::nullopt;
    }
    if (st.st_mode & 077) ::fchmod(fd, 0600);  // it is a secret: this user alone
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = ::read(fd, data.data(), data.size());
    ::close(fd);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(n));
    std::string token = text::trimWhitespace(data);
    // A header value cannot hold control characters.
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (token.empty()) return std::nullopt;
    return token;
}

bool CloudToken::store(const std::string& token) {
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7f) return false;
    std::filesystem::path path = file();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    auto tmp = path.parent_path() / (".shape-token-" + makeUuid() + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool CloudToken::clear() { return ::unlink(file().c_str()) == 0 || errno == ENOENT; }

}  // namespace lumra
