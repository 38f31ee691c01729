#pragma once

namespace qse::ui {

// Whether Qt can open the display the environment names. Qt ends the
// process when its platform cannot start, so the module asks first and
// leaves the dialogs to the headless stand-in when the answer is no.
// QT_QPA_PLATFORM is set to the platforms that answered unless it already
// names one of them.
// The connections that answered stay open until ReleaseDisplayProbe.
bool PrepareDisplay();
// Closes the probe's connections; called once Qt has connected by itself.
void ReleaseDisplayProbe();

}  // namespace qse::ui
