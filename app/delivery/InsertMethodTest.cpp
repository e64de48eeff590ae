#include "app/delivery/InsertMethod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lumra {
namespace {

using Kind = InsertMethod::InputKind;
using Decision = InsertMethod::Decision;

// Facts under which every rule lets the paste through.
InsertMethod::Facts clear() {
    InsertMethod::Facts f;
    f.ownPid = 10;
    f.keyPid = 20;
    f.nowPid = 20;
    f.keyWindow = 7;
    f.nowWindow = 7;
    f.originalElementKnown = true;
    f.currentElementKnown = true;
    f.elementsEqual = true;
    f.modifiersUp = true;
    f.clipboardSnapshotOK = true;
    f.input = Kind::text;
    f.wakeSettled = true;
    return f;
}

struct RuleCase {
    const char* what;
    std::function<void(InsertMethod::Facts&)> change;
    Decision expected;
};

TEST(InsertMethodDecide, EachRuleInOrder) {
    const std::vector<RuleCase> cases = {
        {"target is this app", [](auto& f) { f.keyPid = 10; f.nowPid = 10; }, Decision::copy("self")},
        {"front app is this app, all else blocking too",
         [](auto& f) {
             f.nowPid = 10; f.secureNow = true; f.secureDown = true; f.knownSecureField = true;
             f.appChanged = true; f.keyWindow.reset(); f.modifiersUp = false; f.clipboardSnapshotOK = false;
         },
         Decision::copy("self")},
        {"secure input at the stop", [](auto& f) { f.secureDown = true; f.knownSecureField = true; },
         Decision::copy("secure-input")},
        {"secure input now", [](auto& f) { f.secureNow = true; }, Decision::copy("secure-input")},
        {"password field", [](auto& f) { f.knownSecureField = true; f.appChanged = true; }, Decision::copy("secure")},
        {"app watch saw a switch, same pid", [](auto& f) { f.appChanged = true; }, Decision::copy("focus-app-changed")},
        {"another app in front", [](auto& f) { f.nowPid = 30; f.keyWindow.reset(); }, Decision::copy("focus-app-changed")},
        {"no frontmost app", [](auto& f) { f.nowPid = -1; }, Decision::copy("focus-app-changed")},
        {"target has no window, nor now, nor a field now",
         [](auto& f) { f.keyWindow.reset(); f.nowWindow.reset(); f.currentElementKnown = false; },
         Decision::copy("window-unavailable")},
        {"window now unreadable, no field now", [](auto& f) { f.nowWindow.reset(); f.currentElementKnown = false; },
         Decision::copy("window-unavailable")},
        {"window now unreadable, the field now still being asked for",
         [](auto& f) { f.nowWindow.reset(); f.currentElementKnown = false; f.currentElementPending = true; },
         Decision::paste()},
        {"window now unreadable, no field at the stop",
         [](auto& f) { f.nowWindow.reset(); f.originalElementKnown = false; }, Decision::copy("window-unavailable")},
        // A busy app's window did not answer in time, but the field focused
        // at the stop holds the focus now: it is that window's.
        {"no window read at the stop nor now, the same field focused",
         [](auto& f) { f.keyWindow.reset(); f.nowWindow.reset(); }, Decision::paste()},
        {"window now unreadable, the same field focused", [](auto& f) { f.nowWindow.reset(); }, Decision::paste()},
        {"no window read, another field focused now",
         [](auto& f) { f.keyWindow.reset(); f.nowWindow.reset(); f.elementsEqual = false; },
         Decision::copy("focus-element-changed")},
        {"no window read, the same field but a password now",
         [](auto& f) { f.keyWindow.reset(); f.knownSecureField = true; }, Decision::copy("secure")},
        {"no window read, the same field in another app now",
         [](auto& f) { f.keyWindow.reset(); f.nowPid = 30; }, Decision::copy("focus-app-changed")},
        {"other window in front", [](auto& f) { f.nowWindow = 8; f.elementsEqual = false; },
         Decision::copy("focus-window-changed")},
        {"other element focused", [](auto& f) { f.elementsEqual = false; f.input = Kind::page; },
         Decision::copy("focus-element-changed")},
        {"target element unknown", [](auto& f) { f.originalElementKnown = false; f.elementsEqual = false; },
         Decision::paste()},
        {"element unreadable now", [](auto& f) { f.currentElementKnown = false; f.elementsEqual = false; },
         Decision::paste()},
        {"settled page", [](auto& f) { f.input = Kind::page; f.modifiersUp = false; }, Decision::copy("no-input-page")},
        {"unsettled page", [](auto& f) { f.input = Kind::page; f.wakeSettled = false; }, Decision::paste()},
        {"settled non-text", [](auto& f) { f.input = Kind::notText; }, Decision::copy("no-input")},
        {"unsettled non-text", [](auto& f) { f.input = Kind::notText; f.wakeSettled = false; }, Decision::paste()},
        {"unknown input", [](auto& f) { f.input = Kind::unknown; }, Decision::paste()},
        {"keys still held, clipboard too", [](auto& f) { f.modifiersUp = false; f.clipboardSnapshotOK = false; },
         Decision::copy("modifiers-timeout")},
        {"clipboard not saved", [](auto& f) { f.clipboardSnapshotOK = false; },
         Decision::copy("pasteboard-unsnapshotable")},
        {"all clear", [](auto&) {}, Decision::paste()},
    };
    for (const auto& c : cases) {
        auto facts = clear();
        c.change(facts);
        EXPECT_EQ(InsertMethod::decide(facts), c.expected) << c.what;
    }
}

TEST(InsertMethodInputKind, RulesInOrder) {
    struct Case {
        std::optional<std::string> role;
        std::vector<std::string> attributes;
        bool webEditable;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"AXSelectedTextRange"}, false, Kind::unknown},
        {"", {"AXEditableAncestor"}, false, Kind::unknown},
        {"AXUnknown", {"AXSelectedTextRange"}, false, Kind::unknown},
        {"AXTextArea", {"AXDOMIdentifier"}, false, Kind::text},
        {"AXSearchField", {}, false, Kind::text},
        {"AXWebArea", {"AXEditableAncestor"}, false, Kind::text},
        {"AXGroup", {"AXHighestEditableAncestor", "AXDOMIdentifier"}, false, Kind::text},
        {"AXWebArea", {}, true, Kind::unknown},
        {"AXWebArea", {"AXSelectedTextRange"}, false, Kind::page},
        {"AXGroup", {"AXDOMIdentifier", "AXSelectedTextRange"}, false, Kind::notText},
        {"AXGroup", {"AXDOMClassList"}, false, Kind::notText},
        {"AXGroup", {"AXSelectedTextRange"}, false, Kind::text},
        {"AXGroup", {}, false, Kind::unknown},
        {"AXButton", {}, false, Kind::notText},
        {"AXMenuBarItem", {}, false, Kind::notText},
        {"axbutton", {}, false, Kind::unknown},  // names compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertMethod::inputKind(c.role, c.attributes, c.webEditable), c.expected)
            << (c.role ? *c.role : "(nil)");
    EXPECT_EQ(InsertMethod::nativeControlRoles().size(), 13u);
}

TEST(InsertMethodStop, CopyOfAnyReasonPauses) {
    EXPECT_EQ(InsertMethod::stopRoute(Decision::paste()), InsertMethod::StopRoute::paste);
    EXPECT_EQ(InsertMethod::stopRoute(Decision::copy("self")), InsertMethod::StopRoute::pause);
    EXPECT_EQ(InsertMethod::stopRoute(Decision::copy("")), InsertMethod::StopRoute::pause);
    EXPECT_TRUE(InsertMethod::inkMayPaste(Kind::text));
    for (auto k : {Kind::notText, Kind::page, Kind::unknown}) EXPECT_FALSE(InsertMethod::inkMayPaste(k));
}

TEST(InsertMethodInk, Steps) {
    using Step = InsertMethod::InkStep;
    EXPECT_EQ(InsertMethod::inkStep(2, 4.0, true), Step::paste());
    EXPECT_EQ(InsertMethod::inkStep(2, 4.01, true), Step::skip("too-late"));
    EXPECT_EQ(InsertMethod::inkStep(2, std::nan(""), true), Step::skip("too-late"));
    EXPECT_EQ(InsertMethod::inkStep(0, 9.0, false), Step::done());
    EXPECT_EQ(InsertMethod::inkStep(-1, 0.0, true), Step::done());
    EXPECT_EQ(InsertMethod::inkStep(1, 0.5, false), Step::skip("target-moved"));
    EXPECT_EQ(InsertMethod::inkStep(1, 5.0, true, 6.0), Step::paste());
}

TEST(InsertMethodApply, CallsExactlyOne) {
    int pasted = 0;
    std::vector<std::string> copied;
    auto paste = [&] { ++pasted; };
    auto copy = [&](const std::string& why) { copied.push_back(why); };
    InsertMethod::apply(Decision::paste(), paste, copy);
    InsertMethod::apply(Decision::copy("secure"), paste, copy);
    EXPECT_EQ(pasted, 1);
    EXPECT_EQ(copied, std::vector<std::string>{"secure"});
}

}  // namespace
}  // namespace lumra
