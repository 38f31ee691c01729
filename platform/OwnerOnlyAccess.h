#pragma once
// The access list of the files that only their owner may read or write, on
// Windows (where Linux has mode 0600), for the platform layer's own use.
#include <windows.h>
// (the system headers below need the types of windows.h)
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/WideText.h"

namespace qse::platform {

// The string form of the user's own security identifier; empty when the
// process's token cannot be read.
inline std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    OwnedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// A security descriptor whose access list grants the user alone full
// access and takes nothing from the folder ("P": protected from
// inheritance). Null when it cannot be made.
class OwnerOnlyAccess {
public:
    OwnerOnlyAccess() {
        std::wstring sid = UserSid();
        if (sid.empty()) return;
        std::wstring text = L"D:P(A;;FA;;;" + sid + L")";
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
    }
    ~OwnerOnlyAccess() { LocalFree(descriptor_); }
    OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
    OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace qse::platform
