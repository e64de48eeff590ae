#include "app/launch/SingleInstance.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "app/startup/Log.h"

namespace lumra {

namespace {

constexpr qint64 maxMessage = 256 * 1024;

// A private folder of ours: made 0700, refused when it is someone else's or open to others.
bool privateFolder(const std::filesystem::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if (st.st_mode & 077) return ::chmod(dir.c_str(), 0700) == 0;
    return true;
}

bool peerIsUs(QLocalSocket* socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

std::string SingleInstance::socketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base = runtime && *runtime ? std::filesystem::path(runtime)
                                                     : std::filesystem::path("/tmp") / ("lumra-" + std::to_string(::getuid()));
    if (!runtime || !*runtime) privateFolder(base);
    auto dir = base / "lumra";
    if (!privateFolder(dir)) return {};
    return (dir / "instance").string();
}

bool SingleInstance::handOver(const std::vector<std::string>& args, const std::string& path) {
    if (path.empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(1000)) return false;
    QByteArray message;
    for (auto& a : args) {
        // Locations are handed over whole: relative ones against this launch's folder.
        std::error_code ec;
        auto full = std::filesystem::absolute(a, ec);
        message += QByteArray::fromStdString((ec ? std::filesystem::path(a) : full).string());
        message += '\0';
    }
    if (message.isEmpty()) message += '\0';
    socket.write(message);
    socket.flush();
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

bool SingleInstance::listen(std::function<void(std::vector<std::string>)> received, const std::string& path) {
    if (path.empty()) return false;
    received_ = std::move(received);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket still there was left by a run that crashed.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path))) {
        Log::write("launch: could not listen for a second launch: " + server_->errorString().toStdString());
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            if (!peerIsUs(socket)) {
                Log::write("launch: refused a second launch of another user");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() > maxMessage) socket->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                socket->deleteLater();
                if (buffer->size() > maxMessage) return;
                std::vector<std::string> args;
                for (auto& part : buffer->split('\0'))
                    if (!part.isEmpty()) args.push_back(part.toStdString());
                if (received_) received_(std::move(args));
            });
        }
    });
    return true;
}

SingleInstance::SingleInstance() = default;

bool SingleInstance::acquire(const std::string& path) {
    if (path.empty()) return true;  // no private folder: nothing to share a lock in
    auto lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFD_ = fd;
    return true;
}

SingleInstance::~SingleInstance() {
    server_.reset();
    if (lockFD_ >= 0) ::close(lockFD_);
}

}  // namespace lumra
