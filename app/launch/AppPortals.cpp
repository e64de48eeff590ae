#include "app/launch/AppPortals.h"

#include "app/startup/Log.h"
#include "platform/portal/RemoteDesktop.h"
#include "platform/store/Defaults.h"

namespace lumra::wiring {

std::shared_ptr<desktop::KeyPoster> portalKeyPoster() {
    portal::PortalKeyPoster::Token token;
    token.load = [] { return Defaults::standard().string(remoteDesktopTokenKey); };
    token.save = [](const std::string& t) {
        if (t.empty())
            Defaults::standard().remove(remoteDesktopTokenKey);
        else
            Defaults::standard().set(remoteDesktopTokenKey, t);
    };
    auto poster = std::make_shared<portal::PortalKeyPoster>(std::make_shared<portal::RemoteDesktop>(), token);
    // Asked at start, so the first take pastes rather than waiting on the desktop's dialog.
    poster->open([](bool ok, const std::string& why) {
        Log::write(ok ? std::string("paste: the desktop's remote-desktop keyboard is ready")
                      : "paste: no remote-desktop keyboard (" + why + "); takes offer Copy instead");
    });
    return poster;
}

}  // namespace lumra::wiring
