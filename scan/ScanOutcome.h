#pragma once

namespace qse::scan {

enum class ScanOutcome { Ok, Cancelled, Failed };

// The one place that turns a status of the scanner library (SANE_Status)
// into a scan's outcome: the user's cancel, or any other failure.
ScanOutcome OutcomeOfStatus(int saneStatus);

}  // namespace qse::scan
