/*
 * Finds the signed content inside a DER signed-data body that is still downloading and hashes it
 * in parallel with the transfer. arrived() parses the opening until the state moves from Prefix to
 * Content, then starts the thread, whose run() hashes slices of whatever has come in. moving()
 * withdraws the body pointer before the buffer is relocated, and restart() drops all progress.
 * lock_ guards the shared state, but covers() and fillDigests() read it without locking, so
 * finish() must have joined the thread before them.
 */
#include "tasks/ArrivingPackage.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

namespace qse {

namespace {

// The opening of a signed-data message (its type, version and digest
// algorithms) is small; one that is not in by then is left to the whole
// message's verification.
constexpr std::size_t kPrefixLimit = 64u << 10;
// The thread lets go of the body between slices, so that a body about to
// move waits for one slice at most.
constexpr std::size_t kSlice = 1u << 20;

constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06, kOctetString = 0x04,
                        kExplicit0 = 0xa0;
// 1.2.840.113549.1.7.2, signed data.
constexpr std::string_view kSignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);

// A DER header: tag and definite length in their plain forms.
struct Header {
    unsigned char tag = 0;
    std::size_t size = 0;    // of the header
    std::size_t length = 0;  // of the value
};

// More means the bytes end too early and a later call may succeed; Bad is final.
enum class Read { Ok, More, Bad };

// Doesn't check that the value itself is in. For example, 30 82 01 0a gives count 2, so size 4 and
// length 0x010a, 266.
Read ReadHeader(std::string_view bytes, std::size_t at, Header& h) {
    if (bytes.size() < at + 2) return Read::More;
    h.tag = static_cast<unsigned char>(bytes[at]);
    if ((h.tag & 0x1f) == 0x1f) return Read::Bad;
    std::size_t first = static_cast<unsigned char>(bytes[at + 1]);
    if (!(first & 0x80)) {
        h.size = 2;
        h.length = first;
        return Read::Ok;
    }
    std::size_t count = first & 0x7f;
    if (count == 0 || count > 4) return Read::Bad;  // indefinite, or beyond any body we keep
    if (bytes.size() < at + 2 + count) return Read::More;
    h.length = 0;
    for (std::size_t i = 0; i < count; ++i) h.length = h.length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
    h.size = 2 + count;
    return Read::Ok;
}

// The digest an algorithm identifier (SEQUENCE { OID, parameters }) names.
std::optional<EVP_MD*> DigestOf(std::string_view identifier) {
    const auto* p = reinterpret_cast<const unsigned char*>(identifier.data());
    OpenSslPtr<X509_ALGOR, X509_ALGOR_free> algorithm(
        d2i_X509_ALGOR(nullptr, &p, static_cast<long>(identifier.size())));
    if (!algorithm) return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm.get());
    const char* name = OBJ_nid2sn(OBJ_obj2nid(object));
    // The fetched digest carries a reference that the caller has to free. An algorithm that can't
    // be fetched ends as nullopt, which makes the package Unusable.
    EVP_MD* md = name ? EVP_MD_fetch(nullptr, name, nullptr) : nullptr;
    if (!md) return std::nullopt;
    return md;
}

}  // namespace

ArrivingPackage::ArrivingPackage() = default;

// Destroying a std::thread that is still joinable would terminate the process.
ArrivingPackage::~ArrivingPackage() {
    stopThread();
}

void ArrivingPackage::stopThread() {
    {
        // Set under the lock, so the thread can't miss the wake-up between checking stop_ and
        // starting to wait. The join comes after the lock is released, because run() needs it to
        // return.
        std::lock_guard guard(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void ArrivingPackage::restart() {
    // With the thread joined, the fields below can be reset without the lock.
    stopThread();
    body_ = nullptr;
    filled_ = 0;
    reading_ = stop_ = false;
    state_ = State::Prefix;
    contentOffset_ = contentSize_ = digested_ = 0;
    digests_.clear();
}

void ArrivingPackage::arrived(const char* body, std::size_t filled) {
    std::lock_guard guard(lock_);
    body_ = body;
    filled_ = filled;
    if (state_ == State::Prefix) {
        readPrefix(std::string_view(body, std::min(filled, kPrefixLimit)));
        // Reached only when the opening is still incomplete with 64 KiB in; more bytes would not
        // change what readPrefix() is given.
        if (state_ == State::Prefix && filled >= kPrefixLimit) state_ = State::Unusable;
        // One thread serves the whole download. After finish() stop_ stays set, so no new thread
        // starts until restart().
        if (state_ == State::Content && !thread_.joinable() && !stop_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                state_ = State::Unusable;  // the content is then digested whole
            }
        }
    }
    changed_.notify_all();
}

void ArrivingPackage::moving() {
    std::unique_lock lock(lock_);
    // Cleared before waiting, so that run() finds no body and takes no further slice while the
    // current one ends.
    body_ = nullptr;
    changed_.wait(lock, [&] { return !reading_; });
}

void ArrivingPackage::finish() {
    stopThread();
    // What the thread left (or all of it, had it not started) is digested here.
    std::lock_guard guard(lock_);
    std::size_t at = contentOffset_ + digested_;
    // Bytes after the content, such as certificates and signatures, stay out of the digests. With
    // offset 60, size 1000, 400 digested and 800 filled, bytes 460 to 799 are hashed here; with
    // 5000 filled, the end would be 1060.
    std::size_t end = std::min(filled_, contentOffset_ + contentSize_);
    if (state_ == State::Content && body_ && at < end) {
        std::size_t take = end - at;
        for (EvpMdCtxPtr& ctx : digests_)
            if (EVP_DigestUpdate(ctx.get(), body_ + at, take) != 1) state_ = State::Unusable;
        digested_ += take;
    }
}

void ArrivingPackage::run() {
    std::unique_lock lock(lock_);
    for (;;) {
        std::size_t end = std::min(filled_, contentOffset_ + contentSize_);
        std::size_t at = contentOffset_ + digested_;
        if (stop_ || state_ != State::Content) return;
        if (!body_ || at >= end) {
            changed_.wait(lock);
            continue;
        }
        std::size_t take = std::min(end - at, kSlice);
        const char* bytes = body_ + at;
        // Keeps moving() waiting while the slice is read without the lock. digests_ can also be
        // used unlocked, as it is filled before the thread starts and otherwise touched only after
        // the join.
        reading_ = true;
        lock.unlock();
        bool ok = true;
        for (EvpMdCtxPtr& ctx : digests_) ok = ok && EVP_DigestUpdate(ctx.get(), bytes, take) == 1;
        lock.lock();
        reading_ = false;
        digested_ += take;
        if (!ok) state_ = State::Unusable;
        changed_.notify_all();
    }
}

// Parses from the first byte on each call and stores its results only at the end, so a call that
// runs out of bytes leaves the state at Prefix and the next one simply repeats the work.
void ArrivingPackage::readPrefix(std::string_view p) {
    std::size_t at = 0;
    Header h;
    // Reads the next header, which must have the tag; enters it (at its
    // value) or, with skip, goes past its value, which must be in.
    auto next = [&](unsigned char tag, bool skip) {
        Read r = ReadHeader(p, at, h);
        if (r == Read::Ok && h.tag != tag) r = Read::Bad;
        if (r == Read::Ok && skip && p.size() < at + h.size + h.length) r = Read::More;
        if (r == Read::Bad) state_ = State::Unusable;
        if (r != Read::Ok) return false;
        at += h.size + (skip ? h.length : 0);
        return true;
    };
    if (!next(kSequence, false)) return;
    std::size_t typeAt = at;
    if (!next(kOid, true)) return;
    // The 2 is one tag byte and one length byte, so the whole element must take 11 bytes.
    if (at - typeAt != kSignedDataOid.size() + 2 || p.substr(typeAt + 2, kSignedDataOid.size()) != kSignedDataOid) {
        state_ = State::Unusable;
        return;
    }
    if (!next(kExplicit0, false) || !next(kSequence, false) || !next(kInteger, true)) return;
    std::size_t setAt = at;
    if (!next(kSet, true)) return;
    std::vector<EvpMdCtxPtr> digests;
    // h still describes the set, so its values begin at setAt + h.size and end at the current
    // position.
    for (std::size_t i = setAt + h.size; i < at;) {
        Header algorithm;
        if (ReadHeader(p, i, algorithm) != Read::Ok || algorithm.tag != kSequence ||
            i + algorithm.size + algorithm.length > at) {
            state_ = State::Unusable;
            return;
        }
        std::optional<EVP_MD*> md = DigestOf(p.substr(i, algorithm.size + algorithm.length));
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        bool ready = md && ctx && EVP_DigestInit_ex(ctx.get(), *md, nullptr) == 1;
        // An initialized context keeps its own reference to the digest.
        if (md) EVP_MD_free(*md);
        if (!ready) {
            state_ = State::Unusable;
            return;
        }
        digests.push_back(std::move(ctx));
        i += algorithm.size + algorithm.length;
    }
    // The octet string is entered, not skipped, which leaves at on the first content byte and
    // h.length as the content size. A message without embedded content fails one of these tags and
    // becomes Unusable.
    if (!next(kSequence, false) || !next(kOid, true) || !next(kExplicit0, false) || !next(kOctetString, false)) return;
    digests_ = std::move(digests);
    contentOffset_ = at;
    contentSize_ = h.length;
    state_ = State::Content;
}

bool ArrivingPackage::covers(std::size_t messageSize, const SplitSignedData& split) const {
    return state_ == State::Content && filled_ == messageSize && contentOffset_ == split.contentOffset &&
           contentSize_ == split.contentSize && digested_ == contentSize_;
}
// Collects all the pairs before copying any, so a missing algorithm returns false with the chain
// still untouched.
bool ArrivingPackage::fillDigests(BIO* chain) const {
    std::vector<std::pair<EVP_MD_CTX*, const EVP_MD_CTX*>> copies;
    // BIO_find_type begins with the BIO it is given, so the search must resume from the next one
    // to move on.
    for (BIO* b = BIO_find_type(chain, BIO_TYPE_MD); b; b = BIO_find_type(BIO_next(b), BIO_TYPE_MD)) {
        EVP_MD_CTX* target = nullptr;
        if (BIO_get_md_ctx(b, &target) <= 0 || !target || !EVP_MD_CTX_get0_md(target)) return false;
        int type = EVP_MD_get_type(EVP_MD_CTX_get0_md(target));
        auto ours = std::find_if(digests_.begin(), digests_.end(), [&](const EvpMdCtxPtr& d) {
            return EVP_MD_get_type(EVP_MD_CTX_get0_md(d.get())) == type;
        });
        if (ours == digests_.end()) return false;
        copies.emplace_back(target, ours->get());
    }
    for (auto [target, source] : copies)
        if (EVP_MD_CTX_copy_ex(target, source) != 1) return false;
    return true;
}

}  // namespace qse
