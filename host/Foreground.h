#pragma once

namespace qse {

// Brings the host's dialogs in front of the browser around a task run and
// gives the browser its place back afterwards. The desktop decides focus
// here: the steps are kept for their log lines, with the values this
// platform has (no window or thread of the browser is known).
int AttachToForeground();
int RestoreForeground();

}  // namespace qse
