#include "app/launch/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "app/startup/Log.h"
#include "platform/system/InstanceSocket.h"

namespace lumra {

namespace {

constexpr qint64 maxMessage = 256 * 1024;

bool peerIsUs(QLocalSocket* socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

std::string SingleInstance::socketPath() { return InstanceSocket::find().socket().string(); }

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
    server_->setMaxPendingConnections(maxConnections);
    // Holding the lock, a socket still there was left by a run that crashed.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path))) {
        Log::write("launch: could not listen for a second launch: " + server_->errorString().toStdString());
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (server_)
            if (auto* socket = server_->nextPendingConnection())
                accept(socket);
            else
                break;
    });
    return true;
}

void SingleInstance::onCommand(CommandHandler handler) { command_ = std::move(handler); }

void SingleInstance::accept(QLocalSocket* socket) {
    if (!peerIsUs(socket)) {
        Log::write("launch: refused a second launch of another user");
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (int(live_.size()) >= maxConnections) {
        // Every idle connection holds a descriptor, so there is a cap; the
        // newest is the one most likely to be a real command.
        QLocalSocket* oldest = nullptr;
        for (bool silentOnly : {true, false}) {
            std::uint64_t best = UINT64_MAX;
            for (auto& [s, live] : live_)
                if (!live.answered && (!silentOnly || !live.spoke) && live.order < best) {
                    best = live.order;
                    oldest = s;
                }
            if (oldest) break;
        }
        if (!refusedSaid_)
            Log::write(oldest ? "launch: too many connections at once, closing the oldest that has not spoken"
                              : "launch: too many connections at once, closing the newest");
        refusedSaid_ = true;
        if (!oldest) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        forget(oldest);
        oldest->abort();
    } else {
        refusedSaid_ = false;
    }
    live_[socket] = Live{++accepted_};
    auto buffer = std::make_shared<QByteArray>();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, this, [this, socket] {
        Log::write("launch: a connection sent no whole message in time, closed");
        forget(socket);
        socket->abort();
    });
    deadline->start(messageDeadlineMs);
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        if (auto it = live_.find(socket); it != live_.end() && !buffer->isEmpty()) it->second.spoke = true;
        if (buffer->size() > maxMessage) {
            forget(socket);
            socket->abort();
            return;
        }
        const std::string_view seen(buffer->constData(), std::size_t(buffer->size()));
        const auto tag = InstanceSocket::commandTag;
        if (!tag.starts_with(seen.substr(0, std::min(seen.size(), tag.size()))))
            return;  // locations: they end when the sender hangs up
        if (buffer->size() > qint64(InstanceSocket::commandTag.size() + 2 + InstanceSocket::maxCommand)) {
            forget(socket);
            socket->abort();
            return;
        }
        const std::string name = InstanceSocket::commandIn(seen);
        if (name.empty()) return;
        // The deadline still runs: a peer that never takes its answer is closed at it.
        // Answered, the connection is done: what the peer does next reaches nothing.
        QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        buffer->clear();
        std::string answer = command_ ? command_(name) : std::string("error: the app is still starting");
        auto it = live_.find(socket);
        if (it == live_.end()) return;  // closed while the command ran
        it->second.answered = true;
        for (char& c : answer)
            if (c == '\n' || c == '\r') c = ' ';
        socket->write(QByteArray::fromStdString(answer + "\n"));
        socket->flush();
        socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
        forget(socket);
        if (buffer->isEmpty()) return;  // answered, or never said anything
        const std::string_view seen(buffer->constData(), std::size_t(buffer->size()));
        if (seen.starts_with(InstanceSocket::commandTag)) return;
        std::vector<std::string> args;
        for (auto& part : buffer->split('\0'))
            if (!part.isEmpty()) args.push_back(part.toStdString());
        if (received_) received_(std::move(args));
    });
}

void SingleInstance::forget(QLocalSocket* socket) {
    if (!live_.erase(socket)) return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    for (auto* timer : socket->findChildren<QTimer*>()) QObject::disconnect(timer, nullptr, this, nullptr);
    socket->deleteLater();
}

void SingleInstance::close() {
    received_ = nullptr;
    command_ = nullptr;
    if (server_) QObject::disconnect(server_.get(), nullptr, this, nullptr);
    std::vector<QLocalSocket*> open;
    for (auto& [socket, live] : live_) open.push_back(socket);
    for (auto* socket : open) {
        forget(socket);
        socket->abort();
    }
    // The sockets are the server's children and go with it.
    server_.reset();
}

SingleInstance::SingleInstance() = default;

SingleInstance::Lock SingleInstance::acquire() {
    auto place = InstanceSocket::find();
    if (place.dir.empty()) {
        problem_ = place.problem;
        return Lock::unavailable;
    }
    return acquire(place.socket().string());
}

SingleInstance::Lock SingleInstance::acquire(const std::string& path) {
    if (path.empty()) {
        problem_ = "no private folder for Lumra's instance lock";
        return Lock::unavailable;
    }
    auto lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = "the instance lock " + lockPath + " cannot be opened (" + std::strerror(errno) + ")";
        return Lock::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Lock::taken;
        problem_ = "the instance lock " + lockPath + " cannot be taken (" + std::strerror(err) + ")";
        return Lock::unavailable;
    }
    lockFD_ = fd;
    return Lock::held;
}

SingleInstance::~SingleInstance() {
    close();
    if (lockFD_ >= 0) ::close(lockFD_);
}

}  // namespace lumra
