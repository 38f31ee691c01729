#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qse::test {

// A card in the virtual reader of vsmartcard-vpcd: it connects to the
// reader's card port on 127.0.0.1 and answers in the reader's framing, each
// message two bytes of length (big-endian) and then its bytes. A one-byte
// message is a control: power off (0x00), power on (0x01), reset (0x02) go
// unanswered, "answer to reset" (0x04) is answered with the ATR. A longer
// one is an APDU: a SELECT of the master file gets 90 00, any other SELECT
// 6A 82 (not found), anything else 6D 00 (instruction not supported).
class CardEmulator {
public:
    CardEmulator(unsigned short port, std::string atr);
    ~CardEmulator();
    CardEmulator(const CardEmulator&) = delete;
    CardEmulator& operator=(const CardEmulator&) = delete;

    // Puts the card in: connects (waiting a while for the reader to listen)
    // and starts answering. False when the reader cannot be reached.
    bool insert();
    // Takes the card out: the connection is closed.
    void remove();
    // The APDUs the card was sent, as bytes.
    std::vector<std::string> apdus() const;

    // An ATR for the T=1 protocol with these historical bytes (at most 15)
    // and its check byte.
    static std::string Atr(const std::string& historicalBytes);

private:
    void serve(int socket);

    unsigned short port_;
    std::string atr_;
    int socket_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> apdus_;
};

}  // namespace qse::test
