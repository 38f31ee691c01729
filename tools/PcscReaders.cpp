/*
 * Lists the smart card readers and the state of the card in each through the PC/SC client library,
 * loaded at run time. ReadPcscReaders goes through fixed stages: load the entries, establish a
 * context, fetch the reader names, then ask once for all their states. A failure in the first
 * three ends the call with the reason in error; a failure in the last still returns the names.
 * PcscContext releases the context on whichever return is taken.
 */
#include "tools/PcscReaders.h"

#include <winscard.h>

#include <algorithm>
#include <cstdio>

#include "platform/ModuleLoader.h"

namespace qse {

namespace {

constexpr const char* kPcscLibrary = "libpcsclite.so.1";

// The few entries of the client library that the report needs.
struct PcscApi {
    // decltype takes only the type from winscard.h and does not evaluate the address, so these
    // members create no link-time need for the library.
    decltype(&SCardEstablishContext) establishContext = nullptr;
    decltype(&SCardReleaseContext) releaseContext = nullptr;
    decltype(&SCardListReaders) listReaders = nullptr;
    decltype(&SCardGetStatusChange) getStatusChange = nullptr;
    decltype(&pcsc_stringify_error) errorText = nullptr;

    // False, with the loader's reason, when the library or an entry is missing.
    bool load(std::string& error) {
        auto symbol = [&](const char* name) { return platform::ModuleSymbolAt(kPcscLibrary, name, &error); };
        establishContext = reinterpret_cast<decltype(establishContext)>(symbol("SCardEstablishContext"));
        // When the library itself cannot be loaded, the first lookup already fails; returning here
        // avoids four more attempts that share the same error string.
        if (!establishContext) return false;
        releaseContext = reinterpret_cast<decltype(releaseContext)>(symbol("SCardReleaseContext"));
        listReaders = reinterpret_cast<decltype(listReaders)>(symbol("SCardListReaders"));
        getStatusChange = reinterpret_cast<decltype(getStatusChange)>(symbol("SCardGetStatusChange"));
        errorText = reinterpret_cast<decltype(errorText)>(symbol("pcsc_stringify_error"));
        return releaseContext && listReaders && getStatusChange && errorText;
    }

    // Usable only after load has succeeded, since it calls errorText.
    std::string describe(LONG rv) const {
        char code[16];
        // LONG can be wider than 32 bits, and a negative code would then print with leading F
        // digits. The mask keeps eight digits, as in 0x8010002E, so the text fits the buffer with
        // its NUL.
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xffffffffUL);
        return std::string(errorText(rv)) + " (" + code + ")";
    }
};

// Owns one service context. It keeps a reference to the api, which must therefore outlive it; get
// is meaningful only after establish has returned success.
class PcscContext {
public:
    PcscContext(const PcscApi& api) : api_(api) {}
    ~PcscContext() {
        if (established_) api_.releaseContext(context_);
    }
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    LONG establish() {
        LONG rv = api_.establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
        established_ = rv == SCARD_S_SUCCESS;
        return rv;
    }
    SCARDCONTEXT get() const { return context_; }

private:
    const PcscApi& api_;
    SCARDCONTEXT context_ = 0;
    bool established_ = false;
};

// The reader names of a multi-string (names ended by NUL, the list by one more).
std::vector<std::string> SplitMultiString(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // "A\0B\0\0" gives A and B: the empty name at the second NUL in a row ends the list. Text
    // without the closing NULs is read to its end.
    while (start < text.size() && text[start] != '\0') {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

PcscReaders ReadPcscReaders() {
    PcscReaders result;
    PcscApi api;
    if (!api.load(result.error)) return result;
    result.libraryLoaded = true;

    PcscContext context(api);
    if (LONG rv = context.establish(); rv != SCARD_S_SUCCESS) {
        result.error = api.describe(rv);
        return result;
    }

    // The list can grow between asking for its size and reading it.
    std::string names;
    LONG rv = SCARD_E_INSUFFICIENT_BUFFER;
    // Starting from the "insufficient buffer" code enters the loop; only that code from the second
    // call repeats it. After three tries the code remains and is reported as an error below.
    for (int attempt = 0; attempt < 3 && rv == SCARD_E_INSUFFICIENT_BUFFER; ++attempt) {
        DWORD size = 0;
        rv = api.listReaders(context.get(), nullptr, nullptr, &size);
        if (rv != SCARD_S_SUCCESS) break;
        names.assign(size, '\0');
        rv = api.listReaders(context.get(), nullptr, names.data(), &size);
        if (rv == SCARD_S_SUCCESS) names.resize(size);
    }
    // Having no reader is a proper answer of the service, so it leaves error empty.
    if (rv == SCARD_E_NO_READERS_AVAILABLE) {
        result.answers = true;
        return result;
    }
    if (rv != SCARD_S_SUCCESS) {
        result.error = api.describe(rv);
        return result;
    }
    // Set before the states are asked for: if that step fails, the names are still returned, each
    // as Unavailable, and error says why.
    result.answers = true;

    std::vector<std::string> readerNames = SplitMultiString(names);
    if (readerNames.empty()) return result;
    std::vector<SCARD_READERSTATE> states(readerNames.size());
    for (std::size_t i = 0; i < readerNames.size(); ++i) {
        // These pointers lead into readerNames, which must stay unchanged until getStatusChange
        // has returned.
        states[i].szReader = readerNames[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // Against an unaware state every reader reports at once.
    rv = api.getStatusChange(context.get(), 0, states.data(), static_cast<DWORD>(states.size()));
    bool haveStates = rv == SCARD_S_SUCCESS;
    if (!haveStates) result.error = api.describe(rv);
    for (std::size_t i = 0; i < readerNames.size(); ++i) {
        PcscReader reader;
        reader.name = readerNames[i];
        DWORD state = haveStates ? states[i].dwEventState : SCARD_STATE_UNKNOWN;
        // The order matters because several bits can be set together: a card that is present but
        // mute must come out as Mute. With none of these bits set, card keeps its default, Absent.
        if (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE)) {
            reader.card = PcscReader::Card::Unavailable;
        } else if (state & SCARD_STATE_MUTE) {
            reader.card = PcscReader::Card::Mute;
        } else if (state & SCARD_STATE_PRESENT) {
            reader.card = PcscReader::Card::Present;
            DWORD length = std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr);
            reader.atr.assign(reinterpret_cast<const char*>(states[i].rgbAtr), length);
        }
        result.readers.push_back(std::move(reader));
    }
    return result;
}

}  // namespace qse
