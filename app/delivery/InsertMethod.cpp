#include "app/delivery/InsertMethod.h"

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

bool holdsAny(const std::vector<std::string>& names, const std::set<std::string>& wanted) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return wanted.count(n) > 0; });
}

}  // namespace

const std::set<std::string>& InsertMethod::textRoles() {
    static const std::set<std::string> roles{"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};
    return roles;
}

const std::set<std::string>& InsertMethod::textAttributes() {
    static const std::set<std::string> names{"AXSelectedTextRange", "AXEditableAncestor", "AXHighestEditableAncestor"};
    return names;
}

const std::set<std::string>& InsertMethod::editableAncestorAttributes() {
    static const std::set<std::string> names{"AXEditableAncestor", "AXHighestEditableAncestor"};
    return names;
}

const std::set<std::string>& InsertMethod::webAttributes() {
    static const std::set<std::string> names{"AXDOMIdentifier", "AXDOMClassList"};
    return names;
}

const std::set<std::string>& InsertMethod::nativeControlRoles() {
    static const std::set<std::string> roles{
        "AXButton",   "AXCheckBox", "AXRadioButton",        "AXPopUpButton", "AXMenuButton",
        "AXSlider",   "AXTabGroup", "AXToolbar",            "AXDisclosureTriangle", "AXColorWell",
        "AXMenu",     "AXMenuItem", "AXMenuBarItem",
    };
    return roles;
}

InsertMethod::Decision InsertMethod::decide(const Facts& f) {
    if (f.keyPid == f.ownPid || f.nowPid == f.ownPid) return Decision::copy("self");
    if (f.secureDown || f.secureNow) return Decision::copy("secure-input");
    if (f.knownSecureField) return Decision::copy("secure");
    if (f.appChanged || f.keyPid != f.nowPid) return Decision::copy("focus-app-changed");
    // A window that did not answer in time (a busy app) is no reason to
    // pause while the very element focused at the stop holds the focus now:
    // it lives in that window. Any other element, or none known, is.
    const bool bothElements = f.originalElementKnown && f.currentElementKnown;
    if (!f.keyWindow || !f.nowWindow) {
        const bool elementComing = f.originalElementKnown && f.currentElementPending;
        if (!bothElements && !elementComing) return Decision::copy("window-unavailable");
    } else if (*f.keyWindow != *f.nowWindow) {
        return Decision::copy("focus-window-changed");
    }
    if (bothElements && !f.elementsEqual) return Decision::copy("focus-element-changed");
    if (f.input == InputKind::page && f.wakeSettled) return Decision::copy("no-input-page");
    if (f.input == InputKind::notText && f.wakeSettled) return Decision::copy("no-input");
    if (!f.modifiersUp) return Decision::copy("modifiers-timeout");
    if (!f.clipboardSnapshotOK) return Decision::copy("pasteboard-unsnapshotable");
    return Decision::paste();
}

InsertMethod::InputKind InsertMethod::inputKind(const std::optional<std::string>& role,
                                                const std::vector<std::string>& attributes, bool webAreaEditable) {
    if (!role || role->empty() || *role == "AXUnknown") return InputKind::unknown;
    if (textRoles().count(*role)) return InputKind::text;
    if (holdsAny(attributes, editableAncestorAttributes())) return InputKind::text;
    if (*role == "AXWebArea") return webAreaEditable ? InputKind::unknown : InputKind::page;
    if (holdsAny(attributes, webAttributes())) return InputKind::notText;
    if (std::find(attributes.begin(), attributes.end(), selectionAttribute) != attributes.end())
        return InputKind::text;
    if (nativeControlRoles().count(*role)) return InputKind::notText;
    return InputKind::unknown;
}

InsertMethod::StopRoute InsertMethod::stopRoute(const Decision& decision) {
    return decision.pastes() ? StopRoute::paste : StopRoute::pause;
}

bool InsertMethod::inkMayPaste(InputKind kind) { return kind == InputKind::text; }

InsertMethod::InkStep InsertMethod::inkStep(int remaining, double since, bool targetHeld, double window) {
    if (remaining <= 0) return InkStep::done();
    if (!targetHeld) return InkStep::skip("target-moved");
    // Written so that a value that does not compare (NaN) counts as too late.
    if (!(since <= window)) return InkStep::skip("too-late");
    return InkStep::paste();
}

void InsertMethod::apply(const Decision& decision, const std::function<void()>& paste,
                         const std::function<void(const std::string&)>& copy) {
    if (decision.pastes()) {
        if (paste) paste();
    } else if (copy) {
        copy(decision.reason);
    }
}

}  // namespace lumra
