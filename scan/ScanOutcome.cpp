/*
 * Maps a scanner library status to a scan outcome; all but good and cancelled count as failed.
 */
#include "scan/ScanOutcome.h"

#include <sane/sane.h>

namespace qse::scan {

ScanOutcome OutcomeOfStatus(int saneStatus) {
    switch (saneStatus) {
        case SANE_STATUS_GOOD: return ScanOutcome::Ok;
        case SANE_STATUS_CANCELLED: return ScanOutcome::Cancelled;
        default: return ScanOutcome::Failed;
    }
}

}  // namespace qse::scan
