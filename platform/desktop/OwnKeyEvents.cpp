#include "platform/desktop/OwnKeyEvents.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "platform/desktop/XConnection.h"

namespace lumra::desktop::OwnKeyEvents {

namespace {

struct Mark {
    unsigned keycode;
    bool press;
    std::chrono::steady_clock::time_point at;
};
std::mutex m;
std::deque<Mark>& marks() {
    static auto* d = new std::deque<Mark>();
    return *d;
}
constexpr auto keep = std::chrono::seconds(2);

}  // namespace

void posting(unsigned keycode, bool press) {
    std::lock_guard<std::mutex> l(m);
    const auto now = std::chrono::steady_clock::now();
    auto& d = marks();
    while (!d.empty() && now - d.front().at > keep) d.pop_front();
    d.push_back({keycode, press, now});
}

bool take(unsigned keycode, bool press) {
    std::lock_guard<std::mutex> l(m);
    const auto now = std::chrono::steady_clock::now();
    auto& d = marks();
    while (!d.empty() && now - d.front().at > keep) d.pop_front();
    for (auto it = d.begin(); it != d.end(); ++it) {
        if (it->keycode == keycode && it->press == press) {
            d.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<int> xtestDevices() {
    std::vector<int> out;
    auto conn = XConnection::shared();
    if (!conn) return out;
    std::lock_guard<std::mutex> l(conn->lock());
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(conn->display(), "XInputExtension", &opcode, &event, &error)) return out;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(conn->display(), XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
        const std::string name = info[i].name ? info[i].name : "";
        if (name.find("XTEST") != std::string::npos) out.push_back(info[i].deviceid);
    }
    if (info) XIFreeDeviceInfo(info);
    return out;
}

bool fromXTest(int sourceDevice) {
    static std::mutex cm;
    static std::vector<int> cached;
    static std::string display;
    std::lock_guard<std::mutex> l(cm);
    auto conn = XConnection::shared();
    const std::string now = conn ? conn->name() : std::string();
    if (cached.empty() || display != now) {
        cached = xtestDevices();
        display = now;
    }
    return std::find(cached.begin(), cached.end(), sourceDevice) != cached.end();
}

}  // namespace lumra::desktop::OwnKeyEvents
