#pragma once
// HTTPS requests and downloads through libcurl: TLS verified, https only (plain
// http only to this machine itself), at most 5 redirects and only for GET, each
// redirect target checked like the first location, bodies capped, and every
// transfer cancellable from any thread. Completions run on the queue given.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace lumra {

struct HttpError {
    enum class Kind {
        offline,    // no network at all
        timedOut,
        cancelled,
        refused,    // the location (or a redirect's) is not allowed
        tooLarge,   // the body passed its cap
        aborted,    // the body sink stopped the transfer
        tooManyRedirects,
        network,    // any other transport failure
    };
    Kind kind = Kind::network;
    int code = 0;         // libcurl's code where there is one
    std::string message;  // short English text, never holds a header or a token
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST or HEAD
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeout = 60;                     // whole transfer, seconds
    double stallTimeout = 0;                 // > 0: give up when no byte came for this long
    std::size_t maxBody = 1u << 20;          // for data requests
    bool followRedirects = true;             // GET only; never for POST or HEAD
};

struct HttpResponse {
    int status = 0;  // 0 without an HTTP response
    std::string body;
    std::optional<HttpError> error;
    std::string url;  // the final location after redirects
};

class HttpTask {
public:
    // Any thread; the transfer stops at once and completes as `cancelled`.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

struct Http {
    using Done = std::function<void(HttpResponse)>;
    // Receives body bytes; return false to stop the transfer (the error is then `aborted`).
    using Sink = std::function<bool(std::string_view bytes)>;

    // Whether a location may be fetched: https anywhere; http only to localhost, 127.0.0.1 or ::1.
    static bool allowed(std::string_view url);
    static bool isLoopbackHTTP(std::string_view url);

    // A request whose body is collected (up to maxBody).
    static std::shared_ptr<HttpTask> send(HttpRequest request, Queue queue, Done done);
    // A request whose body goes to the sink as it arrives (the response body stays empty);
    // the sink runs on the transfer thread, never on the queue.
    static std::shared_ptr<HttpTask> download(HttpRequest request, Sink sink, Queue queue, Done done);
};

// SHA-256 through OpenSSL's EVP interface.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex();
    static std::string of(std::string_view bytes);

private:
    void* ctx_;
};

}  // namespace lumra
