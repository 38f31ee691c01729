#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qse {

// An allocator that wipes what it hands back, so that no freed block keeps
// a copy of what it held.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// Bytes that must not outlive their use: PINs, key passwords, key files.
// The bytes are wiped when they are replaced or cleared and when the object
// goes. Its storage is sized once, before a secret is put in, and never
// grows while it holds one, so no stale copy is left on the heap. Not
// copyable; moving hands the storage over.
class Secret {
public:
    Secret() = default;
    // A copy of the text; the caller wipes its own.
    explicit Secret(std::string_view text) { assign(text); }
    ~Secret() { clear(); }
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Takes a string's text and wipes the string.
    static Secret Take(std::string& from) {
        Secret secret(from);
        if (!from.empty()) OPENSSL_cleanse(from.data(), from.size());
        from.clear();
        return secret;
    }
    // Storage for up to capacity bytes, empty.
    static Secret WithCapacity(std::size_t capacity) {
        Secret secret;
        secret.bytes_.reserve(capacity);
        return secret;
    }

    // Replaces the bytes (the old ones are wiped first).
    void assign(std::string_view text) {
        clear();
        bytes_.reserve(text.size());
        bytes_.assign(text.begin(), text.end());
    }
    // Adds bytes within the capacity; more than fits throws std::length_error
    // instead of moving the secret to a larger block.
    void append(std::string_view text) {
        if (text.size() > bytes_.capacity() - bytes_.size()) throw std::length_error("secret capacity exceeded");
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // Wipes the bytes; the storage stays for the next secret.
    void clear() noexcept {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    const char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t capacity() const noexcept { return bytes_.capacity(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace qse
