#include "app/launch/AppOrb.h"

#include <QGuiApplication>

#include "app/launch/NoticeOrb.h"
#include "app/orb/ui/FloatingOrb.h"
#include "app/startup/Log.h"
#include "platform/portal/DesktopNotifications.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/Session.h"

namespace lumra::wiring {

std::shared_ptr<VoiceSphere> appOrb() {
    // A layer the compositor takes away (a monitor unplugged) and the one
    // made in its place are said in the log.
    wayland::setOverlayLog([](const std::string& line) { Log::write(line); });
    // A Wayland desktop without a layer shell cannot float the orb: its
    // notices and bar become the desktop's notifications.
    const std::string platform = qGuiApp ? qGuiApp->platformName().toStdString() : std::string();
    if (wayland::sessionDisplay(platform) == wayland::Display::wayland && platform.rfind("wayland", 0) == 0 &&
        !wayland::layerShellOffered()) {
        Log::write("sphere: " + wayland::overlayUnavailable() + ", notices go to the desktop's notifications");
        return std::make_shared<NoticeOrb>(std::make_shared<portal::DesktopNotifications>());
    }
    auto floating = std::make_shared<FloatingOrb>();
    // Whether the toolkit gives the orb's window a surface is known only once
    // it is shown: shown here, before anything uses it, so an orb that would
    // be an unseen bare surface becomes the desktop's notifications instead.
    if (wayland::layerShellOffered()) {
        floating->present();
        if (!wayland::overlayShown(floating->panel()) && !wayland::layerShellOffered()) {
            Log::write("sphere: " + wayland::overlayUnavailable() + ", notices go to the desktop's notifications");
            return std::make_shared<NoticeOrb>(std::make_shared<portal::DesktopNotifications>());
        }
    }
    return floating;
}

}  // namespace lumra::wiring
