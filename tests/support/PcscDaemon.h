#pragma once
#include <sys/types.h>

#include <string>

namespace qse::test {

// A pcscd of the test's own with the virtual reader of vsmartcard-vpcd,
// whose card side listens on a port of its own (and the next one, for the
// reader's second slot). The client socket is in the test's folder, handed
// to pcscd as a socket-activated service would get it, and pcscd runs in a
// mount namespace with a /run of its own, so that the files it keeps there
// are not the system's. Stopped when the object goes.
class PcscDaemon {
public:
    // The reader names pcscd gives the virtual reader's two slots.
    static constexpr const char* kFirstReader = "Virtual PCD 00 00";
    static constexpr const char* kSecondReader = "Virtual PCD 00 01";

    explicit PcscDaemon(const std::string& folder);
    ~PcscDaemon();
    PcscDaemon(const PcscDaemon&) = delete;
    PcscDaemon& operator=(const PcscDaemon&) = delete;

    // Empty when pcscd runs; otherwise why it cannot here (for a skip).
    const std::string& unavailable() const { return unavailable_; }
    // The environment entry that leads a PC/SC client to this pcscd.
    std::string clientEnvironment() const { return "PCSCLITE_CSOCK_NAME=" + socketPath_; }
    // The port the first slot's card connects to.
    unsigned short cardPort() const { return port_; }
    // Waits until pcscd reports a card in the reader (or none); false when
    // it has not within a generous bound.
    bool waitForCard(const std::string& reader, bool present) const;
    // What pcscd has written so far.
    std::string log() const;

private:
    void start(const std::string& folder);

    std::string unavailable_;
    std::string socketPath_;
    std::string logPath_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace qse::test
