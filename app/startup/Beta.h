#pragma once
// What this build tells the outside: whether it is a release build, its
// version line, the feedback page, and the usage parameters of an update
// check. Updates are never downloaded or run by the app: checking opens the
// product's download page (with the parameters when the person shares usage),
// and the system's package manager installs them.

#include <map>
#include <string>
#include <vector>

namespace lumra {

struct Beta {
    // The product's web site (https).
    static constexpr const char* site = "https://lumra.app";

    static bool isRelease();
    static std::string shortVersion();
    static std::string build();
    // "0.1.0 (1) · Linux 6.1" (the kernel's major and minor, and the patch when above 0).
    static std::string versionLine();
    static std::string versionLine(const std::string& shortVersion, const std::string& build, int major, int minor,
                                   int patch);
    static std::string feedbackURL();
    // The download page asked for by "Check for Updates…".
    static std::string updatesURL();
};

struct UpdaterDelegate {
    static std::string recordingsBand(long long n);
    // ("os", "major.minor"), ("recs", band) when usage sharing is on, else none.
    static std::vector<std::map<std::string, std::string>> feedParameters(bool shareUsage, const std::string& os,
                                                                         long long recordings);
    static std::vector<std::map<std::string, std::string>> feedParameters();
};

// Percent-encodes a query value (RFC 3986 unreserved characters stay).
std::string queryEncoded(const std::string& text);

}  // namespace lumra
