#include "app/shaping/CloudEngine.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/net/Http.h"
#include "platform/net/TestServer.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using testing::TestServer;

class CloudEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        ShapeHooks::reset();
        ShapeHooks::shared().dictionary = [] { return std::vector<std::string>{"Kubernetes"}; };
        CloudEngine::resetPrewarm();
    }
    void TearDown() override { ShapeHooks::reset(); }

    void useServer(TestServer& server) { Defaults::standard().set("ShapeBaseURL", server.url("/v1")); }

    // Runs one outcome: the race in virtual time, the request on a real thread.
    Shape::Outcome run(const std::string& text, std::function<void()> whileWaiting = nullptr,
                       ShapeOptions options = ShapeOptions(true, false, true),
                       std::optional<AppTarget> app = AppTarget("Mail", "com.apple.mail")) {
        std::optional<Shape::Outcome> got;
        int calls = 0;
        engine->outcome(text, "pt_BR", options, app, [&](Shape::Outcome o) {
            got = o;
            ++calls;
        });
        loop.runUntilIdle();
        if (whileWaiting) whileWaiting();
        for (int i = 0; i < 5000 && !got; ++i) {
            loop.runUntilIdle();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop.runAll(100);
        EXPECT_EQ(calls, 1);
        return got.value_or(Shape::Outcome{});
    }

    testing::ScopedHome home;
    TestLoop loop;
    std::shared_ptr<CloudEngine> engine = std::make_shared<CloudEngine>();
    const std::string text = "please deploy kubernetes to the cluster today";
};

TEST_F(CloudEngineTest, RequestCarriesTheWordsOptionsAppAndToken) {
    TestServer server([](const TestServer::Request&) {
        return TestServer::Response{200, R"({"text":" Please deploy Kubernetes to the cluster today. ","model":"m-1","ms":312.9})"};
    });
    useServer(server);
    ASSERT_TRUE(CloudToken::store("tok-123"));
    auto o = run(text);
    EXPECT_TRUE(o.accepted);
    EXPECT_EQ(o.text, "Please deploy Kubernetes to the cluster today.");
    EXPECT_EQ(o.model, "m-1");
    EXPECT_EQ(o.serverMs, 312);
    EXPECT_EQ(o.wordsIn, 7);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/v1/api/shape");
    EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok-123");
    EXPECT_EQ(reqs[0].path.find("tok-123"), std::string::npos);
    auto body = nlohmann::json::parse(reqs[0].body);
    EXPECT_EQ(body["text"], text);
    EXPECT_EQ(body["language"], "pt-BR");
    EXPECT_EQ(body["names"], nlohmann::json::array({"Kubernetes"}));
    EXPECT_EQ(body["build"], CloudEngine::build());
    EXPECT_EQ(body["shape"], (nlohmann::json{{"cleanup", true}, {"concise", false}, {"adapt", true}}));
    EXPECT_EQ(body["app"], (nlohmann::json{{"name", "Mail"}, {"bundle", "com.apple.mail"}}));
    EXPECT_EQ(body["kind"], "email");
}

TEST_F(CloudEngineTest, BodyWithoutAdaptOrAppAndDefaultLanguage) {
    auto plain = CloudEngine::body("t", std::nullopt, {}, ShapeOptions(true, true, false), AppTarget("A", "b", "x.org"));
    EXPECT_EQ(plain["language"], "en-US");
    EXPECT_EQ(CloudEngine::body("t", "", {}, ShapeOptions(), std::nullopt)["language"], "en-US");
    EXPECT_FALSE(plain.contains("app"));
    EXPECT_FALSE(plain.contains("kind"));
    auto noApp = CloudEngine::body("t", "de_DE", {}, ShapeOptions(false, false, true), std::nullopt);
    EXPECT_FALSE(noApp.contains("app"));
    EXPECT_EQ(noApp["language"], "de-DE");
    auto withApp = CloudEngine::body("t", std::nullopt, {}, ShapeOptions(false, false, true), AppTarget("A", "b", "x.org"));
    EXPECT_FALSE(withApp["app"].contains("host"));
}

TEST_F(CloudEngineTest, StatusesAndBodies) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> reason;
        bool accepted;
    } cases[] = {
        {200, R"({"text":"Please deploy Kubernetes to the cluster today.","ms":"fast"})", std::nullopt, true},
        {200, R"({"text":"   "})", "empty", false},
        {200, R"({"text":"Please deploy Kubernetes to our cluster today."})", "we", false},
        {200, "", "unreadable", false},
        {200, "not json", "unreadable", false},
        {200, "[1]", "unreadable", false},
        {200, "{}", "unreadable", false},
        {200, R"({"text":5})", "unreadable", false},
        {200, std::string(1100000, ' '), "unreadable", false},
        {400, "", "input", false},
        {401, "", CloudEngine::tokenRefusedReason, false},
        {429, "", "limit", false},
        {502, "", "upstream", false},
        {500, R"({"text":"Please deploy Kubernetes to the cluster today."})", "http 500", false},
        {503, "", "http 503", false},
    };
    ASSERT_TRUE(CloudToken::store("tok"));
    for (auto& c : cases) {
        TestServer server([&](const TestServer::Request&) { return TestServer::Response{c.status, c.body}; });
        useServer(server);
        auto o = run(text);
        EXPECT_EQ(o.reason, c.reason) << c.status << " " << c.body.substr(0, 40);
        EXPECT_EQ(o.accepted, c.accepted) << c.status;
    }
}

TEST_F(CloudEngineTest, ServerMsStringIsIgnored) {
    TestServer server([](const TestServer::Request&) {
        return TestServer::Response{200, R"({"text":"Please deploy Kubernetes to the cluster today.","ms":"fast"})"};
    });
    useServer(server);
    ASSERT_TRUE(CloudToken::store("tok"));
    auto o = run(text);
    EXPECT_FALSE(o.serverMs);
    EXPECT_FALSE(o.model);
    EXPECT_TRUE(o.accepted);
}

TEST_F(CloudEngineTest, SlowServerTimesOutAndTheRequestIsCancelled) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, R"({"text":"late"})", {}, true}; });
    useServer(server);
    ASSERT_TRUE(CloudToken::store("tok"));
    auto o = run(text, [&] {
        ASSERT_TRUE(server.waitForRequests(1));
        loop.advance(Shape::budget(text) + 0.01);
    });
    EXPECT_EQ(o.reason, "timeout");
    EXPECT_FALSE(o.text);
    EXPECT_FALSE(o.model);
    EXPECT_TRUE(server.waitForHangUp());  // the request was cancelled, not left running
}

TEST_F(CloudEngineTest, ClosedPortIsANetworkFailure) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    Defaults::standard().set("ShapeBaseURL", "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(CloudToken::store("tok"));
    EXPECT_EQ(run(text).reason, "network");
}

TEST_F(CloudEngineTest, NoTokenSendsNothing) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, "{}"}; });
    useServer(server);
    CloudToken::clear();
    auto o = run(text);
    EXPECT_EQ(o.reason, CloudEngine::noTokenReason);
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(CloudEngineTest, ABodyThatCannotBeWrittenSendsNothing) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, "{}"}; });
    useServer(server);
    ASSERT_TRUE(CloudToken::store("tok"));
    auto o = run("bad bytes \xff\xfe in the words");  // not UTF-8: JSON cannot carry it
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.reason, "unsendable");
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(CloudEngineTest, TokenIsPrivateAndHasNoBuiltInValue) {
    EXPECT_FALSE(CloudToken::read());
    ASSERT_TRUE(CloudToken::store("abc"));
    EXPECT_EQ(CloudToken::read(), "abc");
    struct stat st {};
    ASSERT_EQ(::stat(CloudToken::file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(CloudToken::store("a\r\nX-Injected: 1"));
    testing::writeFile(CloudToken::file(), "abc\n");  // as a user might save it by hand
    ::chmod(CloudToken::file().c_str(), 0644);
    EXPECT_EQ(CloudToken::read(), "abc");
    ASSERT_EQ(::stat(CloudToken::file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // tightened on read
    // The shared defaults file never holds it.
    EXPECT_FALSE(Defaults::standard().object("ShapeToken"));
    EXPECT_TRUE(CloudToken::clear());
    EXPECT_FALSE(CloudToken::read());
}

TEST_F(CloudEngineTest, BaseOverride) {
    struct Case {
        std::optional<std::string> stored;
        std::string shapeURL;
    } cases[] = {
        {std::nullopt, std::string(CloudEngine::base()) + "/api/shape"},
        {"https://shape.example.org", "https://shape.example.org/api/shape"},
        {"https://shape.example.org/base/", "https://shape.example.org/base/api/shape"},
        {"https://shape.example.org/base", "https://shape.example.org/base/api/shape"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/shape"},
        {"http://localhost:9/x", "http://localhost:9/x/api/shape"},
    };
    std::string fallback = cases[0].shapeURL;
    for (auto& c : cases) {
        if (c.stored) Defaults::standard().set("ShapeBaseURL", *c.stored);
        else Defaults::standard().remove("ShapeBaseURL");
        EXPECT_EQ(CloudEngine::shapeURL(), c.shapeURL) << c.stored.value_or("-");
    }
    // Plain http to another host would carry the words and the token in clear: ignored.
    for (auto* bad : {"http://shape.example.org", "ftp://127.0.0.1/", "not a url", "file:///tmp"}) {
        Defaults::standard().set("ShapeBaseURL", bad);
        EXPECT_EQ(CloudEngine::shapeURL(), fallback) << bad;
    }
    Defaults::standard().set("ShapeBaseURL", 42);
    EXPECT_EQ(CloudEngine::shapeURL(), fallback);
}

TEST_F(CloudEngineTest, WarmUpAtMostEveryTwentySeconds) {
    TestServer server([](const TestServer::Request&) { return TestServer::Response{200, ""}; });
    useServer(server);
    auto pumpFor = [&](std::size_t n) {
        for (int i = 0; i < 3000 && server.count() < n; ++i) {
            loop.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    engine->prewarm();
    pumpFor(1);
    loop.advance(5);
    engine->prewarm();
    loop.runUntilIdle();
    loop.advance(16);  // 21 s after the first
    engine->prewarm();
    pumpFor(2);
    loop.runUntilIdle();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (auto& r : reqs) {
        EXPECT_EQ(r.method, "HEAD");
        EXPECT_EQ(r.path, "/v1/api/shape");
        EXPECT_FALSE(r.headers.count("authorization"));
    }
}

TEST_F(CloudEngineTest, ShapeGivesTextOnlyWhenAccepted) {
    TestServer server([](const TestServer::Request&) {
        return TestServer::Response{200, R"({"text":"Please deploy Kubernetes to our cluster today."})"};
    });
    useServer(server);
    ASSERT_TRUE(CloudToken::store("tok"));
    std::optional<std::optional<std::string>> got;
    engine->shape(text, ShapeOptions(true, false, false), std::nullopt, {}, std::nullopt, 1,
                  [&](std::optional<std::string> t) { got = t; });
    for (int i = 0; i < 5000 && !got; ++i) {
        loop.runUntilIdle();
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);  // refused ("we") is the same as no answer
}

}  // namespace
}  // namespace lumra
