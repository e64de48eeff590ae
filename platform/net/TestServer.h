#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, run on its own thread. Every
// connection is answered by a handler and then closed. A handler may hold its
// answer until the test releases it or the client goes away (a slow server).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {

class TestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool hold = false;           // wait for release() or the client to hang up
        bool lieAboutLength = false; // send no Content-Length (close delimits the body)
    };
    using Handler = std::function<Response(const Request&)>;

    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~TestServer() {
        stopping_ = true;
        release();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
        for (auto& t : workers_)
            if (t.joinable()) t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Lets every held answer go.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // Waits (bounded) until at least n requests arrived.
    bool waitForRequests(std::size_t n, int maxMs = 5000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return requests_.size() >= n; });
    }
    // Waits (bounded) until a held client went away.
    bool waitForHangUp(int maxMs = 5000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return hangUps_ > 0; });
    }

private:
    void serve() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stopping_) return;
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, c] { handle(c); });
        }
    }

    static std::string lower(std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }

    void handle(int c) {
        std::string data;
        char buf[8192];
        std::size_t headerEnd = std::string::npos;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        Request req;
        std::string head = data.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                req.headers[lower(line.substr(0, colon))] = value;
            }
            pos = e + 2;
        }
        req.body = data.substr(headerEnd + 4);
        std::size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
        while (req.body.size() < want) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            cv_.notify_all();
        }
        Response res = handler_(req);
        if (res.hold) {
            // Hold until released, the server stops, or the client hangs up.
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    if (cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return released_ || stopping_.load(); }))
                        break;
                }
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (p.revents & (POLLHUP | POLLERR))) {
                        std::lock_guard lock(mutex_);
                        ++hangUps_;
                        cv_.notify_all();
                        ::close(c);
                        return;
                    }
                }
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
        for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
        if (!res.lieAboutLength && req.method != "HEAD")
            out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        else if (req.method == "HEAD")
            out += "Content-Length: 0\r\n";
        out += "\r\n";
        if (req.method != "HEAD") out += res.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    int hangUps_ = 0;
    std::vector<Request> requests_;
};

}  // namespace lumra::testing
