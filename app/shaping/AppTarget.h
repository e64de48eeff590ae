#pragma once
// The app the words are meant for: display name, identifier and, for a web
// browser, the host of the page in front (always stored normalised).

#include <optional>
#include <string>

#include "app/shaping/AppKind.h"

namespace lumra {

struct AppTarget {
    std::string name;
    std::string bundle;
    std::optional<std::string> host;

    AppTarget(std::string name, std::string bundle, std::optional<std::string> host = std::nullopt);

    // Trimmed, lower-cased, trailing dots and one leading "www." removed; nothing when empty.
    static std::optional<std::string> normalised(std::string_view host);
    // Web mail by host first, then the identifier table, else document.
    AppKind kind() const;

    // The running app with this process id (none for pid <= 0, or when neither a
    // name nor an identifier can be found). Carries no host.
    static std::optional<AppTarget> ofPid(int pid);

    bool operator==(const AppTarget& other) const = default;
};

}  // namespace lumra
