#pragma once
#include "common/SignException.h"

namespace qse {

// The one way a failure reaches the user: logged with its error record and
// shown in the error box under the text "Error".
void ReportError(const CSignException& error);

// The exception being handled, as the task machinery reports it: a
// CSignException as it is, anything else as kind -1 from the platform's last
// error. Only for use inside a catch handler.
CSignException CurrentError();

}  // namespace qse
