#include "app/startup/Beta.h"

#include <cstdio>

#include <sys/utsname.h>

#include "app/startup/Settings.h"

#ifndef LUMRA_VERSION
#define LUMRA_VERSION "?"
#endif
#ifndef LUMRA_BUILD_NUMBER
#define LUMRA_BUILD_NUMBER "?"
#endif
#ifndef LUMRA_RELEASE_BUILD
#define LUMRA_RELEASE_BUILD 0
#endif

namespace lumra {

namespace {

struct Kernel {
    int major = 0, minor = 0, patch = 0;
};

Kernel kernel() {
    Kernel k;
    utsname u{};
    if (::uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &k.major, &k.minor, &k.patch);
    return k;
}

}  // namespace

bool Beta::isRelease() { return LUMRA_RELEASE_BUILD != 0; }
std::string Beta::shortVersion() { return LUMRA_VERSION; }
std::string Beta::build() { return LUMRA_BUILD_NUMBER; }

std::string Beta::versionLine(const std::string& v, const std::string& b, int major, int minor, int patch) {
    std::string line = (v.empty() ? "?" : v) + " (" + (b.empty() ? "?" : b) + ") · Linux " + std::to_string(major) +
                       "." + std::to_string(minor);
    if (patch > 0) line += "." + std::to_string(patch);
    return line;
}

std::string Beta::versionLine() {
    auto k = kernel();
    return versionLine(shortVersion(), build(), k.major, k.minor, k.patch);
}

std::string queryEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string Beta::feedbackURL() {
    return std::string(site) + "/feedback?kind=bug&version=" + queryEncoded(versionLine());
}

std::string Beta::updatesURL() {
    std::string url = std::string(site) + "/download?version=" + queryEncoded(shortVersion());
    for (auto& p : UpdaterDelegate::feedParameters()) url += "&" + p.at("key") + "=" + queryEncoded(p.at("value"));
    return url;
}

std::string UpdaterDelegate::recordingsBand(long long n) {
    if (n <= 0) return "0";
    if (n <= 5) return "1-5";
    if (n <= 20) return "6-20";
    return "21+";
}

std::vector<std::map<std::string, std::string>> UpdaterDelegate::feedParameters(bool shareUsage, const std::string& os,
                                                                               long long recordings) {
    if (!shareUsage) return {};
    return {{{"key", "os"}, {"value", os}}, {{"key", "recs"}, {"value", recordingsBand(recordings)}}};
}

std::vector<std::map<std::string, std::string>> UpdaterDelegate::feedParameters() {
    auto k = kernel();
    return feedParameters(Settings::shareUsage(), std::to_string(k.major) + "." + std::to_string(k.minor),
                          Settings::recordingsTotal());
}

}  // namespace lumra
