// Plain stand-ins for the welcome's steps until their real content lands: a
// title, the field of the talk step and a Continue button to the next step,
// so the whole walk-through can be run from the first launch to its end.

#include <QVBoxLayout>

#include "app/onboarding/Onboarding.h"
#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/pages/Permissions.h"

namespace lumra {

namespace {

QWidget* block(const QString& title, const QString& foot, WrappingLabel** footOut) {
    auto* words = new QWidget;
    auto* stack = new QVBoxLayout(words);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(Onboarding::title(title), 0, Qt::AlignHCenter);
    auto* footLabel = Onboarding::footLabel(foot);
    stack->addWidget(footLabel, 0, Qt::AlignHCenter);
    if (footOut) *footOut = footLabel;
    return words;
}

}  // namespace

void Onboarding::buildIntro() {
    WrappingLabel* foot = nullptr;
    auto* words = block("Welcome to Lumra", "Speak, and your words land where you type.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    auto next = [this] { go(Step::permissions); };
    defaultAction = next;
    render({{words, 0}}, true, nullptr, new WelcomeButton("Continue", WelcomeButton::Style::primary, next), false);
}

void Onboarding::buildPermissions(bool animated) {
    WrappingLabel* foot = nullptr;
    auto* words = block("Allow the microphone and Accessibility", "Lumra needs both to hear you and to type for you.",
                        &foot);
    stepState.words = words;
    stepState.foot = foot;
    auto next = [this] {
        if (permissionsOnly)
            close("permissions done");
        else
            go(Step::talk);
    };
    defaultAction = next;
    render({{words, 0}}, false, nullptr, new WelcomeButton("Continue", WelcomeButton::Style::primary, next),
           animated);
    repeating(1.0, [this] {
        if (step != Step::permissions || stepState.moving) return;
        if (!Permissions::micGranted() || !Permissions::accessibilityTrusted()) return;
        stepState.moving = true;
        after(permissionsOnly ? 1.0 : 0.6, [this] {
            if (permissionsOnly)
                close("permissions done");
            else
                go(Step::talk);
        });
    });
}

QWidget* Onboarding::talkWords() {
    WrappingLabel* foot = nullptr;
    auto* words = block("Press your key and say something", "Your words will appear in the field below.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    return words;
}

QWidget* Onboarding::landedWords() {
    WrappingLabel* foot = nullptr;
    auto* words = block("That is all there is to it", "Your words landed in the field.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    return words;
}

void Onboarding::buildTalk(bool animated) {
    auto* field = new WelcomeField;
    field->setObjectName("welcomeTalkField");
    stepState.field = field;
    render({{talkWords(), 24}, {WelcomeField::boxed(field), 0}}, true, nullptr, nullptr, animated);
}

void Onboarding::buildScreenRecording(bool animated) {
    WrappingLabel* foot = nullptr;
    auto* words = block("Let Lumra see your screen", "Screen stills show an agent what you mark.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    auto next = [this] { go(Step::draw); };
    defaultAction = next;
    render({{words, 0}}, true, nullptr, new WelcomeButton("Continue", WelcomeButton::Style::primary, next),
           animated);
}

QWidget* Onboarding::drawWords() {
    WrappingLabel* foot = nullptr;
    auto* words = block("Draw while you speak", "Hold your draw key and mark the screen.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    return words;
}

void Onboarding::buildDraw(bool animated) {
    auto* picture = new QWidget;
    picture->setFixedSize(WelcomeLook::column, 120);
    stepState.picture = picture;
    auto next = [this] { go(Step::model); };
    defaultAction = next;
    render({{drawWords(), 28}, {picture, 0}}, true, nullptr,
           new WelcomeButton("Continue", WelcomeButton::Style::primary, next), animated);
}

QWidget* Onboarding::drawResult(const std::vector<std::filesystem::path>& marks, const std::string& words) {
    WrappingLabel* unused = nullptr;
    return block(QString::fromStdString(words), QString("%1 marks").arg(marks.size()), &unused);
}

void Onboarding::setFoot(const QString& text) {
    if (stepState.foot) WelcomeLook::setWords(stepState.foot, text, WelcomeLook::foot(), WelcomeLook::footColor(),
                                              WelcomeLook::footLine);
}

void Onboarding::buildModel(bool animated) {
    WrappingLabel* foot = nullptr;
    auto* words = block("Pick a shaping model", "You can change it later on the Shape page.", &foot);
    stepState.words = words;
    stepState.foot = foot;
    auto next = [this] { go(Step::done); };
    defaultAction = next;
    render({{words, 0}}, true, nullptr, new WelcomeButton("Continue", WelcomeButton::Style::primary, next),
           animated);
}

void Onboarding::buildDone(bool animated) {
    WrappingLabel* foot = nullptr;
    auto* words = block("You are all set", "Lumra waits in the tray.", &foot);
    stepState.words = words;
    stepState.doneFoot = foot;
    auto finish = [this] { close("close button"); };
    defaultAction = finish;
    render({{words, 0}}, false, nullptr, new WelcomeButton("Close", WelcomeButton::Style::primary, finish),
           animated);
}

void Onboarding::refreshDownload() {}

}  // namespace lumra
