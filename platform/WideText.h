/*
 * Converts text through the Windows conversion calls in two passes, one that measures the result
 * and one that fills it, and ties kernel handles to a scope. Empty input and a failed conversion
 * both give an empty string, so a caller cannot tell them apart.
 */
#pragma once
// UTF-8 and UTF-16 for the Windows layers: the program's text is UTF-8, the
// system's interfaces take UTF-16.
#include <windows.h>

#include <string>

namespace qse::platform {

// Lengths are passed explicitly, so zero characters inside the text survive and no terminator is
// counted: the two bytes C3 A9 become one unit.
inline std::wstring Widen(const std::string& text) {
    // The system call treats a length of 0 as an error.
    if (text.empty()) return {};
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

inline std::string Narrow(const wchar_t* text, std::size_t units) {
    if (units == 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

inline std::string Narrow(const std::wstring& text) {
    return Narrow(text.data(), text.size());
}

// A path as the rest of the program writes it: forward slashes.
inline std::string NarrowPath(const std::wstring& path) {
    std::string narrow = Narrow(path);
    // Bytes can be replaced one by one, as UTF-8 uses 0x5C for the backslash alone and not inside
    // a longer character.
    for (char& c : narrow)
        if (c == '\\') c = '/';
    return narrow;
}

// A handle closed when it goes.
class OwnedHandle {
public:
    OwnedHandle() = default;
    // Windows calls report failure by null or by INVALID_HANDLE_VALUE; storing both as null lets
    // one test cover them.
    explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        // Moving onto itself would otherwise close the handle it should keep.
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    // Closes the held handle before taking the new one, so the argument must not be the handle
    // already held.
    void reset(HANDLE handle = nullptr) {
        if (handle_) CloseHandle(handle_);
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace qse::platform
