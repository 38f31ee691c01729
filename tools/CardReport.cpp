/*
 * Builds the text report on smart cards by setting two views of the same hardware side by side:
 * the readers that PC/SC lists and the slots that each PKCS#11 module shows. CardModules picks the
 * modules, ReadModule copies what each one says into plain values, and CardReport matches slots to
 * readers by name through SlotNamesReader. A failing module becomes a line of the report, so the
 * others are still shown.
 */
#include "tools/CardReport.h"

#include <p11-kit/pkcs11.h>

#include <memory>

#include "certs/CertStore.h"
#include "pkcs11/Pkcs11Middleware.h"
#include "pkcs11/Pkcs11Module.h"
#include "pkcs11/Pkcs11ReturnName.h"
#include "tools/PcscReaders.h"

namespace qse {

namespace {

// PKCS#11 gives this field 64 bytes, padded with blanks and without a terminating zero, so a
// longer reader name reaches a slot only in part.
constexpr std::size_t kSlotDescriptionWidth = sizeof(CK_SLOT_INFO::slotDescription);

// One slot as the module described it. A failure to read the token is kept in tokenRv instead of
// dropping the slot, so the report can tell an unknown card from an empty slot. The label and the
// initialised flag mean something only when recognised() is true.
struct SlotView {
    CK_SLOT_ID id = 0;
    std::string description;
    bool tokenPresent = false;
    CK_RV tokenRv = CKR_OK;  // of C_GetTokenInfo, when a token is present
    std::string tokenLabel;
    bool tokenInitialised = false;
    bool recognised() const { return tokenPresent && tokenRv == CKR_OK; }
};

struct ModuleView {
    CardModule module;
    std::string error;  // the module cannot be used
    std::vector<SlotView> slots;
};

// Holds only copies of what the module said, so the view stays usable after the module is let go.
// When an error is caught, its text goes into view.error and the slots read so far, if any,
// remain.
ModuleView ReadModule(const CardModule& source) {
    ModuleView view{source, {}, {}};
    try {
        // This pointer holds the module for as long as api is used below.
        std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Acquire(source.path);
        CK_FUNCTION_LIST* api = module->api();
        CK_ULONG count = 0;
        // The usual two calls: the first, with a null list, asks for the number of slots and the
        // second fills the list. CK_FALSE includes slots without a token, which an empty reader
        // needs in order to appear.
        CheckPkcs11("C_GetSlotList", api->C_GetSlotList(CK_FALSE, nullptr, &count));
        std::vector<CK_SLOT_ID> ids(count);
        CheckPkcs11("C_GetSlotList", api->C_GetSlotList(CK_FALSE, ids.data(), &count));
        // The second call sets count to the number it wrote, which may be lower than the first
        // answer if a slot has gone; the unused zero ids must not be queried.
        ids.resize(count);
        for (CK_SLOT_ID id : ids) {
            CK_SLOT_INFO info{};
            // One slot that cannot be described is left out; the others are still read.
            if (api->C_GetSlotInfo(id, &info) != CKR_OK) continue;
            SlotView slot;
            slot.id = id;
            slot.description = Pkcs11Text(info.slotDescription, sizeof info.slotDescription);
            slot.tokenPresent = (info.flags & CKF_TOKEN_PRESENT) != 0;
            if (slot.tokenPresent) {
                CK_TOKEN_INFO token{};
                slot.tokenRv = api->C_GetTokenInfo(id, &token);
                if (slot.tokenRv == CKR_OK) {
                    slot.tokenLabel = Pkcs11Text(token.label, sizeof token.label);
                    slot.tokenInitialised = (token.flags & CKF_TOKEN_INITIALIZED) != 0;
                }
            }
            view.slots.push_back(std::move(slot));
        }
    } catch (const Pkcs11Error& e) {
        view.error = e.what();
    }
    return view;
}

// Two hex digits for each byte with blanks between: the bytes 0x3B 0x9F give "3B 9F". The cast to
// unsigned char is needed because 0x9F may be negative as a char, and the shift would then index
// before the table.
std::string AtrText(const std::string& atr) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (char byte : atr) {
        auto c = static_cast<unsigned char>(byte);
        if (!text.empty()) text += ' ';
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

void Line(std::string& out, const std::string& text) {
    out += text;
    out += '\n';
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// Modules named in the settings replace the automatic choice completely: neither the proxy nor the
// built-in table is used then, even if the named list is empty.
std::vector<CardModule> CardModules() {
    std::vector<CardModule> modules;
    CertStoreSources sources = CertStoreSources::FromSettings();
    if (sources.modulesNamed) {
        for (const auto& path : sources.modules) modules.push_back({path, "Pkcs11Modules setting"});
    } else {
        if (!sources.proxy.empty()) modules.push_back({sources.proxy, "p11-kit proxy"});
        // The card middleware of the built-in table that p11-kit does not
        // offer already (its cards are seen through the proxy otherwise).
        if (!sources.middleware.empty()) {
            P11KitModules registered = P11KitModules::Load();
            for (const auto& path : sources.middleware)
                if (!registered.hasFile(RealPath(path))) modules.push_back({path, "built-in table of card middleware"});
        }
    }
    return modules;
}

// An equal name matches at once. Otherwise only a reader name longer than the field can match, by
// its cut form: one of 70 characters is compared by its first 64, and if the 64th is a blank, by
// the first 63. An empty description matches nothing.
bool SlotNamesReader(const std::string& slotDescription, const std::string& reader) {
    if (slotDescription.empty()) return false;
    if (slotDescription == reader) return true;
    if (reader.size() <= kSlotDescriptionWidth) return false;
    // Cut to the field, and then without the blanks its padding would lose.
    std::string cut = reader.substr(0, kSlotDescriptionWidth);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return slotDescription == cut;
}

std::string CardReport() {
    std::string out;
    Line(out, "\nSmart cards");

    PcscReaders pcsc = ReadPcscReaders();
    std::vector<ModuleView> modules;
    // All modules are read before anything about readers is printed, because each reader line
    // needs the slots of every module.
    for (const auto& module : CardModules()) modules.push_back(ReadModule(module));

    if (!pcsc.libraryLoaded) {
        Line(out, "  PC/SC client library: cannot be loaded (" + pcsc.error + ")");
        Line(out, "    ! no card reader can be seen: install pcscd");
    } else if (!pcsc.answers) {
        Line(out, "  pcscd: does not answer: " + pcsc.error);
        Line(out, "    ! no card reader can be seen while pcscd does not run");
    } else {
        std::size_t count = pcsc.readers.size();
        Line(out, "  pcscd: answers, " + std::to_string(count) + (count == 1 ? " reader" : " readers"));
        if (!pcsc.error.empty()) Line(out, "    the readers' state cannot be read: " + pcsc.error);
    }

    for (const auto& reader : pcsc.readers) {
        std::string state;
        switch (reader.card) {
            case PcscReader::Card::Absent: state = "no card"; break;
            case PcscReader::Card::Present: state = "card inserted, ATR " + AtrText(reader.atr); break;
            case PcscReader::Card::Mute: state = "a card that does not answer"; break;
            case PcscReader::Card::Unavailable: state = "unavailable"; break;
        }
        Line(out, "  reader " + Quoted(reader.name) + ": " + state);
        // Without an answer from the card there is nothing a module could recognise, so the search
        // and its warning apply only here.
        if (reader.card != PcscReader::Card::Present) continue;
        bool recognised = false;
        // The search does not stop at the first match: a card seen by several modules gets a line
        // for each of them.
        for (const auto& module : modules)
            for (const auto& slot : module.slots)
                if (slot.recognised() && SlotNamesReader(slot.description, reader.name)) {
                    Line(out, "    recognised by " + module.module.path + " (slot " + std::to_string(slot.id) +
                                  ", token " + Quoted(slot.tokenLabel) + ")");
                    recognised = true;
                }
        if (!recognised) Line(out, "    ! a card is inserted, but no installed module recognises it");
    }

    if (modules.empty()) Line(out, "  no PKCS#11 module (Pkcs11Modules names none, or p11-kit is not installed)");
    for (const auto& module : modules) {
        Line(out, "  module " + module.module.path + " (" + module.module.source + ")");
        if (!module.error.empty()) {
            Line(out, "    cannot be used: " + module.error);
            // Skips the slot lines, so that a module that failed is not also reported as having no
            // slot.
            continue;
        }
        if (module.slots.empty()) Line(out, "    no slot");
        for (const auto& slot : module.slots) {
            // The order of the tests matters: tokenRv starts as CKR_OK and is only set when a
            // token is present, so the empty slot has to be ruled out first. After that the return
            // code separates a readable token, a card unknown to this module and any other
            // failure, which is given by name.
            std::string text = "    slot " + std::to_string(slot.id) + " " + Quoted(slot.description) + ": ";
            if (!slot.tokenPresent)
                text += "no token";
            else if (slot.recognised() && !slot.tokenInitialised)
                text += "a token that is not initialised";
            else if (slot.recognised())
                text += "token " + Quoted(slot.tokenLabel);
            else if (slot.tokenRv == CKR_TOKEN_NOT_RECOGNIZED)
                text += "a card the module does not recognise";
            else
                text += "the token cannot be read (" + Pkcs11ReturnName(slot.tokenRv) + ")";
            Line(out, text);
        }
    }
    return out;
}

}  // namespace qse
