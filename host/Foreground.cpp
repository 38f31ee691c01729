/*
 * Touches no window or input queue: both functions only write log lines, when debugging is on, and
 * return a status. They share gHandover, which the attach step fills with the host's thread id for
 * the restore step's checks and log.
 */
#include "host/Foreground.h"

#include "common/DiagnosticLog.h"
#include "platform/Environment.h"

namespace qse {

namespace {

struct Handover {
    bool recorded = false;
    unsigned long window = 0;  // no window handle of another program is known here
    int foregroundThread = 0;
    int hostThread = 0;
};

Handover gHandover;

}  // namespace

int AttachToForeground() {
    // The first call fixes the host thread id; later calls, even from another thread, keep it.
    if (!gHandover.recorded) {
        gHandover.recorded = true;
        gHandover.hostThread = platform::CurrentThreadId();
    }
    // Input cannot be attached to another program's thread on this platform.
    int result = 0;
    int lastError = 0;
    if (DebugEnabled())
        Log(LogBox::None, nullptr, "AttachThreadInput(%d, %d, TRUE): %d, %d", gHandover.foregroundThread,
            gHandover.hostThread, result, lastError);
    return result;
}

int RestoreForeground() {
    int result = 1;
    // Zero means no thread is known: with foregroundThread at 0 the result stays 1.
    if (gHandover.foregroundThread != 0 && gHandover.hostThread != 0) {
        result = 0;
        if (DebugEnabled())
            Log(LogBox::None, nullptr, "AttachThreadInput(%d, %d, FALSE): %d", gHandover.foregroundThread,
                gHandover.hostThread, result);
    }
    if (DebugEnabled()) {
        // %d takes an int, so the unsigned long is cast.
        Log(LogBox::None, nullptr, "SetWindowPos(%d, HWND_TOPMOST): %d", static_cast<int>(gHandover.window), 0);
        Log(LogBox::None, nullptr, "SetWindowPos(%d, HWND_NOTOPMOST): %d", static_cast<int>(gHandover.window), 0);
    }
    return result;
}

}  // namespace qse
