// What a scan gives for each status of the scanner library.
#include <gtest/gtest.h>
#include <sane/sane.h>

#include "scan/ScanOutcome.h"

namespace qse::scan {
namespace {

// Passes a table of scanner library statuses through OutcomeOfStatus and expects success and the
// user's cancel to keep outcomes of their own, while every other status in the table becomes
// Failed.
TEST(ScanOutcome, OnlyTheUsersCancelIsACancel) {
    struct Case {
        SANE_Status status;
        ScanOutcome outcome;
    };
    const Case cases[] = {
        {SANE_STATUS_GOOD, ScanOutcome::Ok},
        {SANE_STATUS_CANCELLED, ScanOutcome::Cancelled},
        {SANE_STATUS_IO_ERROR, ScanOutcome::Failed},
        {SANE_STATUS_NO_DOCS, ScanOutcome::Failed},
        {SANE_STATUS_JAMMED, ScanOutcome::Failed},
        {SANE_STATUS_DEVICE_BUSY, ScanOutcome::Failed},
        {SANE_STATUS_COVER_OPEN, ScanOutcome::Failed},
        {SANE_STATUS_ACCESS_DENIED, ScanOutcome::Failed},
        {SANE_STATUS_NO_MEM, ScanOutcome::Failed},
        {SANE_STATUS_INVAL, ScanOutcome::Failed},
        {SANE_STATUS_UNSUPPORTED, ScanOutcome::Failed},
        // Where a frame should have begun.
        {SANE_STATUS_EOF, ScanOutcome::Failed},
    };
    // EXPECT rather than ASSERT lets the rows after a mismatch run too, and the printed status
    // number tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(OutcomeOfStatus(c.status), c.outcome) << "status " << c.status;
}

}  // namespace
}  // namespace qse::scan
