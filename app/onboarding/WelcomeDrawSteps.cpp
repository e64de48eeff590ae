// The welcome's screen-recording and draw steps: the stills permission, then a
// first capture with a drawing, answered with the windows under the marks and
// the words, as an agent gets them.

#include <QPointer>

#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepHooks.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/pages/Permissions.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/startup/Log.h"

namespace lumra {

namespace {
using Rules = WelcomeStepRules;
}

void Onboarding::buildScreenRecording(bool animated) {
    auto* row = new WelcomeRow("Screen Recording", "Saves the window you draw on.");
    stepState.screenRow = row;
    QPointer<Onboarding> self(this);
    auto* button = new WelcomeButton(
        "Allow", WelcomeButton::Style::primary,
        [self] {
            if (!self) return;
            // Stills need no question on this desktop; the pane explains so.
            self->askThenPane(
                PermissionRules::screen, [] { return WelcomeStepHooks::screen(); }, [] {},
                self->stepState.screenButton);
        },
        28, 14, WelcomeLook::name(), "Allow Screen Recording");
    button->setParent(row);
    button->hide();
    stepState.screenButton = button;
    QWidget* block = words(title("Next, draw while you talk"),
                           "Switch Lumra on in the list. If the desktop asks to restart Lumra, it opens here "
                           "again.");
    render({{WelcomeRow::list({row}), 28}, {block, 0}}, true, nullptr, nullptr, animated);
    refreshScreenRecording();
    repeating(1.0, [self] {
        if (self) self->refreshScreenRecording();
    });
}

void Onboarding::refreshScreenRecording() {
    auto& s = stepState;
    if (step != Step::screenRecording || !s.screenRow || !s.screenButton) return;
    const auto shown = Rules::screenRecording(WelcomeStepHooks::screen(), s.moving);
    QPointer<Onboarding> self(this);
    if (!shown.allowed) {
        s.screenRow->show(s.screenButton);
        QPointer<WelcomeButton> button = s.screenButton;
        defaultAction = [button] {
            if (button) button->click();
        };
        return;
    }
    s.screenRow->show(s.screenRow->allowedState());
    defaultAction = nullptr;
    if (shown.moveOn) {
        s.moving = true;
        WelcomeStepHooks::write("onboarding: forward after screen recording on");
        bringForward();
        after(Rules::screenMoveAfter, [self] {
            if (self) self->go(Step::draw, true);
        });
    }
}

void Onboarding::buildDraw(bool animated) {
    auto* picture = new DrawPicture;
    stepState.picture = picture;
    QPointer<Onboarding> self(this);
    auto toModel = [self] {
        if (self) self->go(Step::model, true);
    };
    defaultAction = toModel;
    auto* next = new WelcomeButton("Continue", WelcomeButton::Style::primary, toModel);
    render({{picture, 28}, {drawWords(), 0}}, true, nullptr, next, animated);
}

QWidget* Onboarding::drawWords() {
    const bool keys = !WelcomeKeys::startKeys().empty();
    return words(WelcomeKeys::title(Rules::drawTitle(keys)),
                 QString::fromStdString(Rules::drawFoot(WelcomeKeys::startKeyName())));
}

QWidget* Onboarding::drawResult(const std::vector<std::filesystem::path>& marks, const std::string& words) {
    return new DrawResult(marks, QString::fromStdString(words));
}

}  // namespace lumra
