// A display server of the test's own (Xvfb) for tests of real windows.
#pragma once

#include <string>

namespace lz::test {

bool OnPath(const std::string& program);

// Starts Xvfb on a display it picks itself (so tests run side by side never share
// one) and points DISPLAY at it. A window that no key reaches would wait for ever,
// so after `seconds` the process gives up and takes the server with it. False
// when Xvfb or xdotool is missing or the server did not start.
bool StartOwnDisplay(unsigned seconds = 60);
void StopOwnDisplay();

} // namespace lz::test
