#include "app/shaping/AppTarget.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/shaping/ShapeHooks.h"

namespace lumra {

AppTarget::AppTarget(std::string name, std::string bundle, std::optional<std::string> host)
    : name(std::move(name)), bundle(std::move(bundle)) {
    if (host) this->host = normalised(*host);
}

std::optional<std::string> AppTarget::normalised(std::string_view host) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())));
    int32_t start = 0, end = s.length();
    while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(prev))) break;
        end = prev;
    }
    icu::UnicodeString t = s.tempSubStringBetween(start, end);
    t.toLower();
    while (t.length() > 0 && t.endsWith(u".")) t.truncate(t.length() - 1);
    if (t.startsWith(u"www.")) t.remove(0, 4);
    if (t.isEmpty()) return std::nullopt;
    std::string out;
    t.toUTF8String(out);
    return out;
}

AppKind AppTarget::kind() const {
    if (host) {
        if (auto k = AppKind::ofHost(*host)) return *k;
    }
    return AppKind::ofBundle(bundle);
}

std::optional<AppTarget> AppTarget::ofPid(int pid) {
    if (pid <= 0) return std::nullopt;
    auto& hooks = ShapeHooks::shared();
    if (!hooks.appForPid) return std::nullopt;
    auto target = hooks.appForPid(pid);
    if (!target || (target->name.empty() && target->bundle.empty())) return std::nullopt;
    return AppTarget(target->name, target->bundle, std::nullopt);
}

}  // namespace lumra
