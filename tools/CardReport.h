#pragma once
#include <string>
#include <vector>

namespace qse {

// A PKCS#11 module that may recognise a card, and where it was found.
struct CardModule {
    std::string path;
    std::string source;
};

// The modules the card report looks at: those the Pkcs11Modules setting
// names, else the default module (the p11-kit proxy). Every source of
// modules joins the report here and nowhere else.
std::vector<CardModule> CardModules();

// Whether a slot's description (without its blank padding) names a PC/SC
// reader. Middleware describes the slot of a reader by the reader's name,
// cut to the 64 bytes of the field.
bool SlotNamesReader(const std::string& slotDescription, const std::string& reader);

// The smart-card part of the diagnose report, as terminal text: whether
// pcscd answers, each reader with its card and answer to reset, each module
// with its slots and tokens, and for a card that no module recognises, a
// finding (a line starting with "    ! ").
std::string CardReport();

}  // namespace qse
