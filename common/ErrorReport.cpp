/*
 * Sends a failure to the log's error box, and sorts the exception being handled by rethrowing it.
 */
#include "common/ErrorReport.h"

#include "common/DiagnosticLog.h"
#include "common/ResText.h"

namespace qse {

void ReportError(const CSignException& error) {
    Log(LogBox::Error, &error, "%s", LoadResStringOrMissing(StringId::Error).c_str());
}

CSignException CurrentError() {
    try {
        // With no exception being handled, this ends in std::terminate.
        throw;
    } catch (const CSignException& e) {
        return e;
    } catch (...) {
        return CSignException::unknown();
    }
}

}  // namespace qse
