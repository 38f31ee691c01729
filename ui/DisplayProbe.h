#pragma once
#include <string>

namespace qse::ui {

// Whether Qt can start a platform on the display the environment names: the
// platform's plugin loads and, for X11 and Wayland, the server answers. Qt
// ends the process when no platform starts, so the module asks first and
// leaves the dialogs to the headless stand-in when the answer is no; problem
// then says why. QT_QPA_PLATFORM is set to the session's platforms that can
// start unless it already names one that can.
// The connections that answered stay open until ReleaseDisplayProbe.
bool PrepareDisplay(std::string& problem);
// Closes the probe's connections; called once Qt has connected by itself.
void ReleaseDisplayProbe();

}  // namespace qse::ui
