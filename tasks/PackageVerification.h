#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace qse {

class ArrivingPackage;

// The signed content of a verified task message, NUL-terminated, where it
// lies: in the message itself, or in the buffer that the message's decoder
// made for it. Either is taken over without a copy.
struct SignedContent {
    std::shared_ptr<void> keeper;  // owns the buffer that bytes points into
    char* bytes = nullptr;         // null: empty content
    std::size_t size = 0;

    SignedContent() = default;
    // A moved-from content is empty, never a pointer into a buffer it no longer keeps.
    SignedContent(SignedContent&& other) noexcept
        : keeper(std::move(other.keeper)),
          bytes(std::exchange(other.bytes, nullptr)),
          size(std::exchange(other.size, 0)) {}
    SignedContent& operator=(SignedContent&& other) noexcept {
        keeper = std::move(other.keeper);
        bytes = std::exchange(other.bytes, nullptr);
        size = std::exchange(other.size, 0);
        return *this;
    }

    const char* text() const { return bytes ? bytes : ""; }
};

// The signed content of a PKCS #7 signed task message whose signer chains to
// a trusted root (empty when it is not UTF-8); throws CSignException(ErrorKind::Unverified)
// otherwise. A plain DER message is verified and handed on in place; any
// other is decoded whole and freed as soon as it is. A downloaded message
// may come with the digests taken while it arrived (used only where they
// cover this very message).
SignedContent VerifySignedTask(std::string message, const ArrivingPackage* arrived = nullptr);

}  // namespace qse
