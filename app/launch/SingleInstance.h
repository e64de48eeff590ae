#pragma once
// One Lumra per user session. The first launch holds a lock and listens on a
// private local socket (a 0700 folder of this user, InstanceSocket); a later
// launch hands its arguments (locations to open) to it and exits, and the
// `lumra` tool sends it commands. The running one accepts only peers of its
// own user, a few at a time, each with a short deadline for its whole
// message. Main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace lumra {

class SingleInstance : public QObject {
public:
    // Connections served at once. A new one at the cap displaces the oldest
    // that has said nothing yet (else the oldest with a message still under
    // way), so a peer holding them open cannot starve the tool's commands or
    // a second launch; with every one already answered the new one is closed.
    static constexpr int maxConnections = 8;
    // The whole message must arrive within this; the connection is closed after.
    static constexpr int messageDeadlineMs = 3000;

    // The socket's path for this user session; empty when no private folder could be had.
    static std::string socketPath();

    enum class Lock {
        held,         // this launch is the one
        taken,        // another Lumra holds it: hand the arguments over and exit
        unavailable,  // no lock can be had: run no second engine (problem() says why)
    };
    // Takes the session's lock, held for the life of this object.
    Lock acquire();
    Lock acquire(const std::string& path);
    const std::string& problem() const { return problem_; }

    // True when another instance took the arguments (this one should exit).
    static bool handOver(const std::vector<std::string>& args, const std::string& path = socketPath());

    // Listens; arguments handed over later arrive at `received`. False when
    // the socket cannot be made (the app runs on without it).
    bool listen(std::function<void(std::vector<std::string>)> received, const std::string& path = socketPath());

    // The tool's commands (`lumra dictate` …): the handler's line is the answer.
    using CommandHandler = std::function<std::string(const std::string& name)>;
    void onCommand(CommandHandler handler);

    // Stops listening and drops every open connection without running any
    // handler; nothing the socket does reaches the app after this.
    void close();

    int liveConnections() const { return int(live_.size()); }

    SingleInstance();
    ~SingleInstance() override;

private:
    void accept(QLocalSocket* socket);
    void forget(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> server_;
    int lockFD_ = -1;
    std::string problem_;
    std::function<void(std::vector<std::string>)> received_;
    CommandHandler command_;
    // Each open connection: the order it came in, and whether it spoke yet
    // or was answered.
    struct Live {
        std::uint64_t order = 0;
        bool spoke = false;
        bool answered = false;
    };
    std::map<QLocalSocket*, Live> live_;
    std::uint64_t accepted_ = 0;
    bool refusedSaid_ = false;
};

}  // namespace lumra
