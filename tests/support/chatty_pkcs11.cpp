// A PKCS#11 module without slots that talks on standard output: when it is
// loaded, when it is finalised and when its library is unloaded at exit, as
// some vendors' modules do. Both through stdio and straight to the descriptor.
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void Say(const char* text) {
    std::printf("chatty module (stdio): %s\n", text);
    std::string_view direct = "chatty module (fd 1): ";
    if (write(STDOUT_FILENO, direct.data(), direct.size()) < 0 || write(STDOUT_FILENO, text, std::strlen(text)) < 0)
        return;
}

CK_RV Initialize(void*) {
    Say("initialised");
    return CKR_OK;
}

CK_RV Finalize(void*) {
    Say("finalised");
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO* info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, ' ', sizeof *info);
    info->cryptokiVersion = {2, 40};
    info->libraryVersion = {1, 0};
    info->flags = 0;
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID*, CK_ULONG* count) {
    if (!count) return CKR_ARGUMENTS_BAD;
    *count = 0;
    return CKR_OK;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** list);

CK_FUNCTION_LIST gFunctions = [] {
    CK_FUNCTION_LIST f{};
    f.version = {2, 40};
    f.C_Initialize = Initialize;
    f.C_Finalize = Finalize;
    f.C_GetInfo = GetInfo;
    f.C_GetFunctionList = GetFunctionList;
    f.C_GetSlotList = GetSlotList;
    return f;
}();

CK_RV GetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &gFunctions;
    return CKR_OK;
}

__attribute__((destructor)) void Unloaded() {
    Say("unloaded");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return GetFunctionList(list);
}
