#pragma once
#include <openssl/bio.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Network.h"
#include "common/OpenSslPtr.h"
#include "tasks/SignedDataLayout.h"

namespace qse {

// A task package digested while it downloads: the digests of its signed
// content are taken from the body as it arrives, on a thread of their own
// beside the transfer's, so that what is left to do once the last byte is in
// is the signature and the signer's chain. Nothing here decides whether the
// package verifies; the digests only stand in for digesting the content of
// the whole message, and only when that message is the one seen here.
class ArrivingPackage : public NetBodyObserver {
public:
    ArrivingPackage();
    ~ArrivingPackage() override;
    ArrivingPackage(const ArrivingPackage&) = delete;
    ArrivingPackage& operator=(const ArrivingPackage&) = delete;

    void arrived(const char* body, std::size_t filled) override;
    void moving() override;
    void restart() override;

    // Digests what has arrived and has not been digested yet, and ends the
    // digesting thread; called once the transfer is over, while the body
    // still lies where it arrived.
    void finish();

    // Whether the digests stand for the content of a message of messageSize
    // bytes whose content lies where split says: every byte of the message
    // seen, the content found at the same place, all of it digested.
    bool covers(std::size_t messageSize, const SplitSignedData& split) const;

    // Puts the content's digests into the digest BIOs of a chain made by
    // CMS_dataInit, as if the content had been written through it. False
    // when one of its algorithms was not digested here (or a copy failed:
    // the chain is then of no further use).
    bool fillDigests(BIO* chain) const;

private:
    enum class State { Prefix, Content, Unusable };

    // Reads the message's opening up to its content, once enough of it is in.
    void readPrefix(std::string_view opening);
    void run();
    void stopThread();

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    // The body as the transfer last gave it (none while it moves), and
    // whether the thread is reading it just now.
    const char* body_ = nullptr;
    std::size_t filled_ = 0;
    bool reading_ = false;
    bool stop_ = false;

    State state_ = State::Prefix;
    std::size_t contentOffset_ = 0, contentSize_ = 0;
    std::size_t digested_ = 0;  // of the content
    std::vector<EvpMdCtxPtr> digests_;
};

}  // namespace qse
