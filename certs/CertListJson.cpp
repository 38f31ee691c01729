#include "certs/CertListJson.h"

#include "common/JsonText.h"

namespace qse {

std::string JsonStringContent(std::string_view text) {
    return JsonEscaped(text, JsonShortControls::Escape);
}

namespace {

std::string Member(const char* name, const std::string& value) {
    std::string text = "\"";
    text += name;
    text += "\": \"";
    text += JsonStringContent(value);
    text += '"';
    return text;
}

std::string NameObject(const CertRecord& record, bool subject) {
    auto attribute = [&](const char* oid) {
        return (subject ? record.subjectAttribute(oid) : record.issuerAttribute(oid)).value_or(std::string());
    };
    // Only the subject falls back to its e-mail address when it has no common name. An attribute
    // that is absent shows up as an empty string, so the object has its five members whatever the
    // name holds.
    std::string commonName = subject ? record.displayName() : attribute("2.5.4.3");
    return "{ " + Member("CommonName", commonName) + "," + Member("Organisation", attribute("2.5.4.10")) + "," +
           Member("Locality", attribute("2.5.4.7")) + "," + Member("StateOrProvinceName", attribute("2.5.4.8")) + "," +
           Member("CountryName", attribute("2.5.4.6")) + " }";
}

}  // namespace

std::string CertRecordJson(const CertRecord& record) {
    return "{ " + Member("CertificateId", record.identifier()) + ", " + Member("CertificateX509", record.derText()) +
           ", \"Subject\": " + NameObject(record, true) + ",  \"Issuer\": " + NameObject(record, false) + ", " +
           Member("SerialNumber", record.serialNumber()) + "," + Member("NotBefore", record.validFromIso()) + "," +
           Member("NotAfter", record.validToIso()) + " }";
}

std::string CertListJson(const std::vector<CertRecord>& records) {
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) text += ", ";
        text += CertRecordJson(records[i]);
    }
    text += "]";
    return text;
}

}  // namespace qse
