#pragma once
// One Lumra per user session. The first launch listens on a private local
// socket (a 0700 folder under $XDG_RUNTIME_DIR); a later launch hands its
// arguments (locations to open) to it and exits. The running one accepts
// only peers of its own user and reads a bounded message. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

class QLocalServer;

namespace lumra {

class SingleInstance : public QObject {
public:
    // The socket's path for this user session.
    static std::string socketPath();

    // Takes the session's lock, held for the life of this object; false when
    // another Lumra holds it (then hand the arguments over and exit).
    bool acquire(const std::string& path = socketPath());

    // True when another instance took the arguments (this one should exit).
    static bool handOver(const std::vector<std::string>& args, const std::string& path = socketPath());

    // Listens; arguments handed over later arrive at `received`. False when
    // the socket cannot be made (the app runs on without it).
    bool listen(std::function<void(std::vector<std::string>)> received, const std::string& path = socketPath());

    SingleInstance();
    ~SingleInstance() override;

private:
    std::unique_ptr<QLocalServer> server_;
    int lockFD_ = -1;
    std::function<void(std::vector<std::string>)> received_;
};

}  // namespace lumra
