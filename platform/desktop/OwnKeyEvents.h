#pragma once
// Keys this app posts itself (the paste keystroke) are marked as they go out,
// so the app's own key listener can tell them from the user's and ignore
// them. The poster marks each key event just before it posts it; the
// listener asks `take` for each key event it sees from the XTest device.

#include <cstdint>
#include <vector>

namespace lumra::desktop::OwnKeyEvents {

// Marks one event about to be posted (X keycode, press or release).
void posting(unsigned keycode, bool press);
// True, once per mark, when an event with this keycode and direction was
// posted by us in the last two seconds; the mark is used up.
bool take(unsigned keycode, bool press);
// The XInput2 ids of the server's XTest slave devices, the only source of
// posted events (an event from any other device is the user's).
std::vector<int> xtestDevices();
bool fromXTest(int sourceDevice);

}  // namespace lumra::desktop::OwnKeyEvents
