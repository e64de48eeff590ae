#include "platform/net/Http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/net/CurlCalls.h"
#include "platform/net/TestServer.h"
#include "platform/system/PrivateModule.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using testing::TestServer;

HttpResponse run(HttpRequest request, Http::Sink sink = nullptr, std::shared_ptr<HttpTask>* taskOut = nullptr,
                 std::function<void()> whileWaiting = nullptr) {
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto future = promise->get_future();
    Queue q("app.lumra.Lumra.test.http");
    auto done = [promise](HttpResponse r) { promise->set_value(std::move(r)); };
    auto task = sink ? Http::download(std::move(request), sink, q, done) : Http::send(std::move(request), q, done);
    if (taskOut) *taskOut = task;
    if (whileWaiting) whileWaiting();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return {};
    }
    return future.get();
}

HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

TEST(Http, AllowedLocations) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/x", true},   {"http://127.0.0.1:8080/x", true}, {"http://localhost/x", true},
        {"http://[::1]:99/x", true},       {"http://example.com/x", false},   {"http://127.0.0.2/x", false},
        {"ftp://127.0.0.1/x", false},      {"file:///etc/passwd", false},     {"/relative/path", false},
        {"not a url", false},              {"", false},                       {"HTTPS://example.com", true},
        {"http://localhost.example.com/", false},
    };
    for (auto& c : cases) EXPECT_EQ(Http::allowed(c.url), c.allowed) << c.url;
}

TEST(Http, StatusBodyAndHeadersReachTheServer) {
    TestServer server([](const TestServer::Request& r) {
        if (r.path == "/missing") return TestServer::Response{404, "nope"};
        return TestServer::Response{200, "hello " + r.method + " " + r.body};
    });
    auto ok = run(get(server.url("/a")));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello GET ");
    auto missing = run(get(server.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nope");

    HttpRequest post = get(server.url("/p"));
    post.method = "POST";
    post.body = "{\"a\":1}";
    post.headers = {{"Content-Type", "application/json"}};
    auto posted = run(post);
    EXPECT_EQ(posted.body, "hello POST {\"a\":1}");
    EXPECT_EQ(server.requests().back().headers["content-type"], "application/json");
}

TEST(Http, BodyCap) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, std::string(5000, 'x')}; });
    HttpRequest r = get(server.url());
    r.maxBody = 4096;
    auto res = run(r);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpError::Kind::tooLarge);
    r.maxBody = 5000;
    EXPECT_EQ(run(r).body.size(), 5000u);

    // A refusal with a large body is still the refusal ("http 404"), for
    // data requests and downloads alike.
    TestServer refusing([](const TestServer::Request&) { return TestServer::Response{404, std::string(200000, 'x')}; });
    HttpRequest big = get(refusing.url());
    big.maxBody = 4096;
    auto refused = run(big);
    EXPECT_FALSE(refused.error) << refused.error->message;
    EXPECT_EQ(refused.status, 404);
    EXPECT_LE(refused.body.size(), 4096u);
    auto download = run(big, [](std::string_view) { return true; });
    EXPECT_FALSE(download.error) << download.error->message;
    EXPECT_EQ(download.status, 404);
}

TEST(Http, RedirectsAreCheckedAndBounded) {
    TestServer server([](const TestServer::Request& r) {
        TestServer::Response res{302, ""};
        if (r.path == "/final") return TestServer::Response{200, r.headers.count("authorization") ? "final auth" : "final"};
        if (r.path.rfind("/hop", 0) == 0) {
            int n = std::stoi(r.path.substr(4));
            res.headers = {{"Location", n == 0 ? "/final" : "/hop" + std::to_string(n - 1)}};
        } else if (r.path == "/to-plain-http") {
            res.headers = {{"Location", "http://example.com/x"}};
        } else if (r.path == "/to-ftp") {
            res.headers = {{"Location", "ftp://127.0.0.1/x"}};
        } else if (r.path == "/to-file") {
            res.headers = {{"Location", "file:///etc/passwd"}};
        }
        return res;
    });
    HttpRequest r = get(server.url("/hop4"));  // 5 redirects
    r.headers = {{"Authorization", "Bearer secret"}};
    auto five = run(r);
    EXPECT_FALSE(five.error);
    EXPECT_EQ(five.status, 200);
    EXPECT_EQ(five.body, "final");  // the credential did not follow the redirect
    EXPECT_EQ(server.requests().front().headers["authorization"], "Bearer secret");

    auto six = run(get(server.url("/hop5")));
    ASSERT_TRUE(six.error);
    EXPECT_EQ(six.error->kind, HttpError::Kind::tooManyRedirects);

    for (auto* path : {"/to-plain-http", "/to-ftp", "/to-file"}) {
        auto refused = run(get(server.url(path)));
        ASSERT_TRUE(refused.error) << path;
        EXPECT_EQ(refused.error->kind, HttpError::Kind::refused) << path;
    }

    // POST and HEAD never follow.
    for (auto* method : {"POST", "HEAD"}) {
        HttpRequest p = get(server.url("/hop0"));
        p.method = method;
        auto res = run(p);
        EXPECT_FALSE(res.error);
        EXPECT_EQ(res.status, 302) << method;
    }
}

// A listening socket on a loopback address; a connection attempt to it is
// queued by the kernel whether or not anyone accepts it.
struct Listener {
    explicit Listener(const char* address) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return;
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool reached() const {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }
    int fd = -1;
    int port = 0;
};

TEST(Http, RefusedLocationSendsNothing) {
    auto res = run(get("http://example.com/x"));
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpError::Kind::refused);

    // Refused locations where something listens: nothing ever connects.
    Listener otherLoopback("127.0.0.2"), loopback("127.0.0.1");
    ASSERT_GT(otherLoopback.port, 0);
    ASSERT_GT(loopback.port, 0);
    struct Case {
        std::string url;
        const Listener& listener;
    };
    const Case cases[] = {
        {"http://127.0.0.2:" + std::to_string(otherLoopback.port) + "/x", otherLoopback},
        {"ftp://127.0.0.1:" + std::to_string(loopback.port) + "/x", loopback},
        {"127.0.0.1:" + std::to_string(loopback.port) + "/x", loopback},
    };
    for (const auto& c : cases) {
        auto refused = run(get(c.url));
        ASSERT_TRUE(refused.error) << c.url;
        EXPECT_EQ(refused.error->kind, HttpError::Kind::refused) << c.url;
        EXPECT_FALSE(c.listener.reached()) << c.url;
    }
    // An allowed location does reach its listener, so the check above can fail.
    auto allowed = run(get("http://127.0.0.1:" + std::to_string(loopback.port) + "/x"), nullptr, nullptr, [&] {
        pollfd p{loopback.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        EXPECT_TRUE(loopback.reached());  // closed at once: the request fails
    });
    EXPECT_TRUE(allowed.error);
}

TEST(Http, CancelFromAnotherThreadStopsAHeldTransfer) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, "late", {}, true}; });
    std::shared_ptr<HttpTask> task;
    auto res = run(get(server.url()), nullptr, &task, [&] {
        ASSERT_TRUE(server.waitForRequests(1));
        std::thread([task] { task->cancel(); }).join();
    });
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpError::Kind::cancelled);
    EXPECT_TRUE(server.waitForHangUp());
}

TEST(Http, TimeoutAndClosedPort) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, "late", {}, true}; });
    HttpRequest r = get(server.url());
    r.timeout = 0.05;
    auto slow = run(r);
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->kind, HttpError::Kind::timedOut);
    server.release();

    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    auto closed = run(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_TRUE(closed.error);
    EXPECT_EQ(closed.error->kind, HttpError::Kind::network);  // loopback is never "offline"
}

TEST(Http, DownloadSinkSeesOnlySuccessfulBodiesAndCanStop) {
    TestServer server([](const TestServer::Request& r) {
        if (r.path == "/404") return TestServer::Response{404, "error page"};
        return TestServer::Response{200, std::string(100000, 'y')};
    });
    std::string got;
    auto ok = run(get(server.url("/f")), [&](std::string_view b) {
        got.append(b);
        return true;
    });
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(got.size(), 100000u);
    EXPECT_TRUE(ok.body.empty());

    std::string none;
    auto missing = run(get(server.url("/404")), [&](std::string_view b) {
        none.append(b);
        return true;
    });
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(none.empty());

    std::size_t seen = 0;
    auto stopped = run(get(server.url("/f")), [&](std::string_view b) {
        seen += b.size();
        return seen < 1000;
    });
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->kind, HttpError::Kind::aborted);
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.hex(), Sha256::of("abc"));
}

// Without its network module the program still runs: no location is allowed,
// a request completes at once as a network failure that says why (the log
// says it once) and reaches no server; with the module back, the same works.
TEST(Http, AMissingModuleRefusesEveryLocationAndSendsNothing) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, "hello"}; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    testing::TempDir noModules;
    std::vector<std::string> log;
    PrivateModule::setLog([&](const std::string& line) { log.push_back(line); });
    CurlCalls::lookInForTests(noModules.path());

    EXPECT_FALSE(Http::allowed(url));
    EXPECT_FALSE(Http::allowed("https://example.com/x"));
    EXPECT_FALSE(Http::isLoopbackHTTP(url));
    std::shared_ptr<HttpTask> task;
    for (bool toSink : {false, true}) {
        bool sunk = false;
        auto r = run(get(url), toSink ? Http::Sink([&](std::string_view) { return sunk = true; }) : nullptr, &task);
        ASSERT_TRUE(r.error) << toSink;
        EXPECT_EQ(r.error->kind, HttpError::Kind::network);
        EXPECT_NE(r.error->message.find("network unavailable (" + (noModules.path() / CurlCalls::file).string()),
                  std::string::npos) << r.error->message;
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(sunk);
        task->cancel();  // nothing to stop, and nothing breaks
    }
    EXPECT_EQ(server.count(), 0u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(std::string("module ") + CurlCalls::file + " unavailable: ", 0), 0u) << log[0];

    CurlCalls::lookInForTests(std::nullopt);
    PrivateModule::setLog(nullptr);
    EXPECT_TRUE(Http::allowed(url));
    auto r = run(get(url));
    EXPECT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
}

}  // namespace
}  // namespace lumra
