// Arbitrary request documents through the request parameters and the task
// reference decryption, as both channels read them.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/HostApp.h"
#include "xml/XmlDocument.h"
#include "xml/XmlModuleApi.h"

// The XML library code is linked in: no module to load.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qse::UseXmlLibrary(qse::XmlLibraryApi());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qse::CHostApp* app = [] {
        // A passphrase, so that task references are decrypted rather than refused.
        char dir[] = "/tmp/qse-fuzz-XXXXXX";
        if (mkdtemp(dir)) {
            std::string folder = std::string(dir) + "/quiravel-signing-extension";
            mkdir(folder.c_str(), 0700);
            if (FILE* f = std::fopen((folder + "/settings.ini").c_str(), "w")) {
                std::fputs("[Platform]\nAccessParameterPassphrase=sz:0123456789abcdef0123456789abcdef\n", f);
                std::fclose(f);
            }
            setenv("XDG_CONFIG_HOME", dir, 1);
        }
        return new qse::CHostApp();
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        if (app->LoadRequest(text)) app->ParseRequest();
    } catch (const qse::XmlError&) {
    }
    return 0;
}
