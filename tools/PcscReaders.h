#pragma once
#include <string>
#include <vector>

namespace qse {

// A card reader as the PC/SC service sees it.
struct PcscReader {
    enum class Card { Absent, Present, Mute, Unavailable };
    std::string name;
    Card card = Card::Absent;
    std::string atr;  // the card's answer to reset, when a card is present
};

// What the PC/SC service (pcscd) says about its readers.
struct PcscReaders {
    bool libraryLoaded = false;  // the PC/SC client library could be loaded
    bool answers = false;        // the service answered
    std::string error;           // why not, when either is false
    std::vector<PcscReader> readers;
};

// Asks the PC/SC service for its readers and the cards in them, without
// connecting to any card. The client library is loaded here, at run time,
// so that no other run of the program pays for it; it finds the service as
// it always does (its socket, or PCSCLITE_CSOCK_NAME).
PcscReaders ReadPcscReaders();

}  // namespace qse
