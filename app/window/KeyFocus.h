#pragma once
// The keyboard-focus policy of the app's own controls: Tab reaches them, a click
// never leaves focus on them, and Return, Space or keypad Enter press them.

#include <QKeyEvent>

#include "app/window/rules/KeyStroke.h"

class QWidget;

namespace lumra {

struct KeyFocus {
    // Whether Tab reaches the app's controls. The desktop has no "full keyboard
    // access" switch; Tab reaching controls is its normal behaviour, so this is on
    // unless a caller turns it off.
    static bool reachesControls();
    static void setReachesControls(bool on);
    // A mouse button is down right now (the event being handled is a click).
    static bool isClick();
    static bool isPress(const QKeyEvent& event);
    // Gives a control the policy: focus by Tab only, never by a click.
    static void adopt(QWidget* control);
    // Tab may stop on it: the policy allows it, it is enabled and shown.
    static bool canBecomeKeyView(const QWidget* control);
    // The key event in the app's key space. The desktop's menu key is Control:
    // it stands for Command here, so menu shortcuts pass where Command's would;
    // the Super key stands for Control.
    static KeyStroke stroke(const QKeyEvent& event);
};

}  // namespace lumra
