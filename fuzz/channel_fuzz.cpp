// Feeds arbitrary bytes to everything a browser message reaches before any
// task handler runs: the JSON scan, the escaping, Base64, the XML layer and
// the task envelope; the in-place classification against the copying one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Base64Coder.h"
#include "common/TextUtil.h"
#include "host/NativeMessaging.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"
#include "xml/XmlModuleApi.h"

// The XML library code is linked in: no module to load.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qse::UseXmlLibrary(qse::XmlLibraryApi());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string value;
    const qse::MessageKind kind = qse::ClassifyMessage(input, value);
    const std::string tabId = qse::JsonStringValue(input, "\"tabid\":\"");
    // The in-place classification gives the same value and tab id.
    std::string inPlace = input, inPlaceTab;
    std::size_t offset = 0;
    if (qse::ClassifyMessageInPlace(inPlace, &inPlaceTab, &offset) != kind || inPlace.substr(offset) != value ||
        inPlaceTab != tabId)
        __builtin_trap();
    // Whatever the bytes, the escaped text is UTF-8 a browser reads, and
    // the same as the repaired text escaped.
    const std::string escaped = qse::JsonEscape(input);
    if (!qse::IsValidUtf8(escaped) || escaped != qse::JsonEscape(qse::RepairUtf8(input))) __builtin_trap();
    std::string decoded = qse::Base64Decode(input);
    if (qse::Base64Decode(qse::Base64Encode(decoded)) != decoded) __builtin_trap();

    static qse::TaskProcessor processor;
    try {
        processor.runTask(value.empty() ? input : value);
    } catch (const qse::XmlError&) {
        // the channel layer reports these
    }
    return 0;
}
