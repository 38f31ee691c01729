/*
 * Picks from a store the certificates that can be offered for signing and hands them out as
 * records or as JSON text. The constructor does all the choosing: each stored certificate is
 * copied and passes through four checks in turn, and the first that fails drops it, with the
 * reason logged when debugging is on. Later calls read the finished list and do not go back to the
 * store.
 */
#include "certs/CertList.h"

#include "certs/CertFilter.h"
#include "certs/CertListJson.h"
#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"

namespace qse {

CertList::CertList(const CertStore& store, std::string filter, bool showAll) : filter_(std::move(filter)) {
    for (const auto& stored : store.certificates()) {
        CertRecord record(stored);
        // The outcome lines are the only use of these texts.
        const bool verbose = DebugEnabled();
        std::string name, from, to;
        if (verbose) {
            name = record.displayName();
            from = record.validFromShort();
            to = record.validToShort();
        }
        if (!record.isValidNow()) {
            if (verbose)
                Log(LogBox::None, nullptr, "Certificate: %s (%s - %s), not valid", name.c_str(), from.c_str(),
                    to.c_str());
            continue;
        }
        if (!record.hasPrivateKeyInfo()) {
            if (verbose) {
                Log(LogBox::None, nullptr, "Certificate: PK not available (err = %d)", record.keyError());
                Log(LogBox::None, nullptr, "Certificate: %s (%s - %s), PK not available (err = %d)", name.c_str(),
                    from.c_str(), to.c_str(), record.keyError());
            }
            continue;
        }
        // 0x40 is the second highest bit of the first key usage byte, nonRepudiation. A
        // certificate with 0xC0 passes and one with 0x80, digitalSignature alone, is dropped; so
        // is one without the extension, whose byte is 0.
        if (!showAll && !(record.keyUsageByte() & 0x40)) {
            if (verbose)
                Log(LogBox::None, nullptr, "Certificate: %s (%s - %s), without Non Repudiation Usage", name.c_str(),
                    from.c_str(), to.c_str());
            continue;
        }
        if (!EvaluateFilter(filter_, record)) {
            if (verbose)
                Log(LogBox::None, nullptr, "Certificate: %s (%s - %s), filtered out (%s)", name.c_str(), from.c_str(),
                    to.c_str(), filter_.c_str());
            continue;
        }
        if (verbose)
            Log(LogBox::None, nullptr, "Certificate: %s (%s - %s), OK", name.c_str(), from.c_str(), to.c_str());
        records_.push_back(std::move(record));
    }
}

std::string CertList::json() const {
    return CertListJson(records_);
}

std::string CertList::text(const std::string& format) const {
    return format == "JSON" ? json() : std::string();
}

}  // namespace qse
