#include "platform/net/Http.h"

#include "platform/net/CurlCalls.h"
#include "platform/system/PrivateModule.h"
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace lumra {

namespace {

constexpr int maxRedirects = 5;

PrivateModule& module() {
    // Never destroyed: a worker may still ask for it while the program exits.
    static PrivateModule& m = *new PrivateModule(CurlCalls::file, CurlCalls::entry, CurlCalls::version);
    return m;
}

// libcurl's calls, where the module is known to be loaded.
const CurlCalls& curl() { return *CurlCalls::get(); }

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> parse(std::string_view url) {
    // Without the module no location can be checked, so none is allowed.
    if (!CurlCalls::get()) return std::nullopt;
    CURLU* h = curl().url();
    if (!h) return std::nullopt;
    std::string u(url);
    std::optional<UrlParts> out;
    // No default scheme: a relative or scheme-less location is refused.
    if (curl().urlSet(h, CURLUPART_URL, u.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl().urlGet(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            UrlParts p;
            p.scheme = scheme;
            if (curl().urlGet(h, CURLUPART_HOST, &host, 0) == CURLUE_OK) p.host = host;
            if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
                p.host = p.host.substr(1, p.host.size() - 2);
            out = p;
        }
        curl().free(scheme);
        curl().free(host);
    }
    curl().urlCleanup(h);
    return out;
}

bool hasNetwork() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // cannot tell: do not claim offline
    bool up = false;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK)) {
            up = true;
            break;
        }
    }
    freeifaddrs(list);
    return up;
}

struct Job {
    HttpRequest request;
    Http::Sink sink;
    Queue queue;
    Http::Done done;
    std::shared_ptr<HttpTask> task;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    int redirects = 0;
    std::string body;
    std::size_t bodyBytes = 0;
    bool tooLarge = false;
    bool errorBodyCut = false;  // a non-2xx answer's body passed the cap: its status still stands
    bool aborted = false;
    std::chrono::steady_clock::time_point deadline;
    char errbuf[CURL_ERROR_SIZE] = {0};

    Job(HttpRequest r, Http::Sink s, Queue q, Http::Done d)
        : request(std::move(r)), sink(std::move(s)), queue(std::move(q)), done(std::move(d)) {}
};

class Engine {
public:
    static Engine& shared() {
        static Engine* engine = new Engine();  // lives for the process; its thread is detached at exit
        return *engine;
    }

    void add(std::unique_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(job));
        }
        wake();
    }

    void wake() {
        std::lock_guard lock(mutex_);
        if (multi_) curl().multiWakeup(multi_);
    }

private:
    Engine() {
        curl().globalInit(CURL_GLOBAL_DEFAULT);
        multi_ = curl().multiInit();
        std::thread([this] { run(); }).detach();
    }

    static bool followable(const Job& job) {
        return job.request.followRedirects && job.request.method == "GET";
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* job = static_cast<Job*>(user);
        size_t n = size * count;
        long status = 0;
        curl().easyGetinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400 && followable(*job)) return n;  // a redirect's own body
        if (job->sink && status >= 200 && status < 300) {
            if (!job->sink(std::string_view(data, n))) {
                job->aborted = true;
                return 0;
            }
            job->bodyBytes += n;
            return n;
        }
        if (job->body.size() + n > job->request.maxBody) {
            // The body of a refusal says nothing the status does not: keep
            // the status, stop reading, and report it as the answer.
            if (status < 200 || status >= 300) job->errorBodyCut = true;
            else job->tooLarge = true;
            return 0;
        }
        job->body.append(data, n);
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* job = static_cast<Job*>(user);
        return job->task->isCancelled() ? 1 : 0;
    }

    // Sets up the easy handle for job->url; false when the location is refused.
    bool configure(Job& job) {
        if (job.easy) curl().easyCleanup(job.easy);
        if (job.headers) curl().slistFreeAll(job.headers);
        job.headers = nullptr;
        job.easy = curl().easyInit();
        if (!job.easy) return false;
        CURL* e = job.easy;
        curl().easySetopt(e, CURLOPT_URL, job.url.c_str());
        curl().easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl().easySetopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
        curl().easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl().easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl().easySetopt(e, CURLOPT_NOSIGNAL, 1L);
        curl().easySetopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl().easySetopt(e, CURLOPT_ERRORBUFFER, job.errbuf);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - std::chrono::steady_clock::now()).count();
        if (left < 1) left = 1;
        curl().easySetopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        if (job.request.stallTimeout > 0) {
            curl().easySetopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl().easySetopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(job.request.stallTimeout)));
        }
        curl().easySetopt(e, CURLOPT_WRITEFUNCTION, &Engine::onWrite);
        curl().easySetopt(e, CURLOPT_WRITEDATA, &job);
        curl().easySetopt(e, CURLOPT_NOPROGRESS, 0L);
        curl().easySetopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::onProgress);
        curl().easySetopt(e, CURLOPT_XFERINFODATA, &job);
        curl().easySetopt(e, CURLOPT_PRIVATE, &job);
        if (job.request.method == "HEAD") {
            curl().easySetopt(e, CURLOPT_NOBODY, 1L);
        } else if (job.request.method == "POST") {
            curl().easySetopt(e, CURLOPT_POST, 1L);
            const std::string& b = job.request.body ? *job.request.body : std::string();
            curl().easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            curl().easySetopt(e, CURLOPT_COPYPOSTFIELDS, b.c_str());
        } else {
            curl().easySetopt(e, CURLOPT_HTTPGET, 1L);
        }
        // No Expect: 100-continue round trip for small JSON bodies.
        job.headers = curl().slistAppend(job.headers, "Expect:");
        for (auto& [name, value] : job.request.headers) {
            // A credential never follows a redirect.
            if (job.redirects > 0 && (name == "Authorization" || name == "authorization")) continue;
            job.headers = curl().slistAppend(job.headers, (name + ": " + value).c_str());
        }
        curl().easySetopt(e, CURLOPT_HTTPHEADER, job.headers);
        return true;
    }

    void complete(std::unique_ptr<Job> job, HttpResponse response) {
        if (job->easy) {
            curl().multiRemoveHandle(multi_, job->easy);
            curl().easyCleanup(job->easy);
            job->easy = nullptr;
        }
        if (job->headers) curl().slistFreeAll(job->headers);
        job->headers = nullptr;
        response.url = job->url;
        auto done = std::move(job->done);
        if (done) job->queue.async([done, response = std::move(response)]() mutable { done(std::move(response)); });
    }

    static HttpResponse failure(HttpError::Kind kind, int code, std::string message) {
        HttpResponse r;
        r.error = HttpError{kind, code, std::move(message)};
        return r;
    }

    void start(std::unique_ptr<Job> job) {
        if (job->task->isCancelled()) return complete(std::move(job), failure(HttpError::Kind::cancelled, CURLE_ABORTED_BY_CALLBACK, "cancelled"));
        if (!Http::allowed(job->url))
            return complete(std::move(job), failure(HttpError::Kind::refused, CURLE_UNSUPPORTED_PROTOCOL, "location not allowed"));
        if (!configure(*job)) return complete(std::move(job), failure(HttpError::Kind::network, 0, "no transfer handle"));
        curl().multiAddHandle(multi_, job->easy);
        active_.push_back(std::move(job));
    }

    void finished(Job* raw, CURLcode code) {
        auto it = std::find_if(active_.begin(), active_.end(), [&](auto& j) { return j.get() == raw; });
        if (it == active_.end()) return;
        std::unique_ptr<Job> job = std::move(*it);
        active_.erase(it);
        curl().multiRemoveHandle(multi_, job->easy);

        if (job->task->isCancelled() || code == CURLE_ABORTED_BY_CALLBACK)
            return complete(std::move(job), failure(HttpError::Kind::cancelled, code, "cancelled"));
        if (job->tooLarge) return complete(std::move(job), failure(HttpError::Kind::tooLarge, code, "body too large"));
        if (job->errorBodyCut) {
            long cutStatus = 0;
            curl().easyGetinfo(job->easy, CURLINFO_RESPONSE_CODE, &cutStatus);
            HttpResponse r;
            r.status = static_cast<int>(cutStatus);
            r.body = std::move(job->body);
            return complete(std::move(job), std::move(r));
        }
        if (job->aborted) return complete(std::move(job), failure(HttpError::Kind::aborted, code, "stopped by the receiver"));
        if (code != CURLE_OK) {
            HttpError::Kind kind = HttpError::Kind::network;
            if (code == CURLE_OPERATION_TIMEDOUT) kind = HttpError::Kind::timedOut;
            else if ((code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) &&
                     !Http::isLoopbackHTTP(job->url) && !hasNetwork())
                kind = HttpError::Kind::offline;
            std::string message = job->errbuf[0] ? job->errbuf : curl().easyStrerror(code);
            return complete(std::move(job), failure(kind, code, message));
        }
        long status = 0;
        curl().easyGetinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400 && followable(*job)) {
            char* location = nullptr;
            curl().easyGetinfo(job->easy, CURLINFO_REDIRECT_URL, &location);
            if (location) {
                if (job->redirects >= maxRedirects)
                    return complete(std::move(job), failure(HttpError::Kind::tooManyRedirects, CURLE_TOO_MANY_REDIRECTS, "too many redirects"));
                std::string next = location;
                if (!Http::allowed(next))
                    return complete(std::move(job), failure(HttpError::Kind::refused, CURLE_UNSUPPORTED_PROTOCOL, "redirect not allowed"));
                job->redirects += 1;
                job->url = next;
                job->body.clear();
                return start(std::move(job));
            }
        }
        HttpResponse r;
        r.status = static_cast<int>(status);
        r.body = std::move(job->body);
        complete(std::move(job), std::move(r));
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Job>> incoming;
            {
                std::lock_guard lock(mutex_);
                incoming.swap(incoming_);
            }
            for (auto& job : incoming) start(std::move(job));

            // Cancelled transfers end now rather than at their next progress call.
            for (std::size_t i = 0; i < active_.size();) {
                if (active_[i]->task->isCancelled()) {
                    finished(active_[i].get(), CURLE_ABORTED_BY_CALLBACK);
                } else {
                    ++i;
                }
            }

            int running = 0;
            curl().multiPerform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl().multiInfoRead(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Job* job = nullptr;
                curl().easyGetinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
                finished(job, msg->data.result);
            }
            int timeout = active_.empty() ? 1000 : 50;
            curl().multiPoll(multi_, nullptr, 0, timeout, nullptr);
        }
    }

    std::mutex mutex_;
    CURLM* multi_ = nullptr;
    std::vector<std::unique_ptr<Job>> incoming_;
    std::vector<std::unique_ptr<Job>> active_;
};

std::shared_ptr<HttpTask> enqueue(HttpRequest request, Http::Sink sink, Queue queue, Http::Done done) {
    auto task = std::make_shared<HttpTask>();
    std::string why;
    if (!CurlCalls::get(&why)) {
        HttpResponse r;
        r.url = request.url;
        r.error = HttpError{HttpError::Kind::network, 0, "network unavailable (" + why + ")"};
        if (done) queue.async([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
        return task;
    }
    if (request.method != "GET") request.followRedirects = false;
    auto job = std::make_unique<Job>(std::move(request), std::move(sink), std::move(queue), std::move(done));
    job->task = task;
    job->url = job->request.url;
    double t = job->request.timeout > 0 ? job->request.timeout : 60;
    job->deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(t));
    Engine::shared().add(std::move(job));
    return task;
}

}  // namespace

void HttpTask::cancel() {
    cancelled_.store(true);
    // Only a transfer that started has the engine to wake.
    if (CurlCalls::get()) Engine::shared().wake();
}

const CurlCalls* CurlCalls::get(std::string* why) { return static_cast<const CurlCalls*>(module().get(why)); }

void CurlCalls::lookInForTests(std::optional<std::filesystem::path> folder) { module().lookInForTests(std::move(folder)); }

bool Http::isLoopbackHTTP(std::string_view url) {
    auto p = parse(url);
    if (!p || p->scheme != "http") return false;
    return p->host == "localhost" || p->host == "127.0.0.1" || p->host == "::1";
}

bool Http::allowed(std::string_view url) {
    auto p = parse(url);
    if (!p) return false;
    if (p->scheme == "https") return !p->host.empty();
    return isLoopbackHTTP(url);
}

std::shared_ptr<HttpTask> Http::send(HttpRequest request, Queue queue, Done done) {
    return enqueue(std::move(request), nullptr, std::move(queue), std::move(done));
}

std::shared_ptr<HttpTask> Http::download(HttpRequest request, Sink sink, Queue queue, Done done) {
    return enqueue(std::move(request), std::move(sink), std::move(queue), std::move(done));
}

}  // namespace lumra
