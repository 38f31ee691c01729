// Arbitrary answers of a form server to a posted result, as the URL launch
// classifies them before it runs a further task.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasks/SoapResponse.h"
#include "xml/XmlDocument.h"
#include "xml/XmlModuleApi.h"

// The XML library code is linked in: no module to load.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qse::UseXmlLibrary(qse::XmlLibraryApi());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), size);
    try {
        qse::classifyServerReply(reply);
    } catch (const qse::XmlError&) {
        // the launch loop ends on these
    }
    return 0;
}
