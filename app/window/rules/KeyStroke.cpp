#include "app/window/rules/KeyStroke.h"

namespace lumra {

bool isPress(const KeyStroke& key) {
    if (key.isRepeat) return false;
    if (key.has(KeyStroke::control) || key.has(KeyStroke::option) || key.has(KeyStroke::command)) return false;
    return key.keyCode == KeyCode::returnKey || key.keyCode == KeyCode::space || key.keyCode == KeyCode::keypadEnter;
}

}  // namespace lumra
