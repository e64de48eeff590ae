#include "app/pages/Permissions.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

#include "app/audio/AudioMonitor.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/window/PaletteMenu.h"
#include "platform/ports/Accessibility.h"

namespace lumra {

namespace {
std::function<bool()>& screenCheck() {
    static std::function<bool()> check;
    return check;
}
}  // namespace

bool Permissions::screenGranted() { return !screenCheck() || screenCheck()(); }

void Permissions::setScreenCheck(std::function<bool()> check) { screenCheck() = std::move(check); }

bool Permissions::micGranted() { return !AudioMonitor::inputDevices().empty(); }

bool Permissions::accessibilityTrusted() {
    // Without an accessibility bus there is nothing to be trusted by.
    auto ax = desktop::Accessibility::atspi();
    return ax && ax->trusted();
}

std::optional<std::string> Permissions::open(const std::string& name) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* version = std::getenv("KDE_SESSION_VERSION");
    auto action = PermissionRules::pane(
        name,
        [](const std::string& program) {
            return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
        },
        desktop ? desktop : "", version ? std::atoi(version) : 0);
    if (!action) return std::nullopt;
    if (!action->argv.empty()) {
        QStringList args;
        for (std::size_t i = 1; i < action->argv.size(); ++i) args << QString::fromStdString(action->argv[i]);
        if (QProcess::startDetached(QString::fromStdString(action->argv.front()), args)) return std::nullopt;
    }
    if (action->explanation.empty()) return std::nullopt;
    return action->explanation;
}

void Permissions::openPane(const std::string& name, QWidget* from) {
    if (auto explanation = open(name); explanation && from)
        PaletteMenu::show({PaletteMenu::Fact{QString::fromStdString(*explanation)}}, from);
}

}  // namespace lumra
