// Arbitrary bytes as a downloaded or inline task package: the DER walk that
// finds the content in place, and the decoding of the message it leaves.
#include <openssl/cms.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tasks/SignedDataLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    auto split = qse::SplitAttachedContent(message);
    if (!split) return 0;
    if (split->contentOffset > size || split->contentSize > size - split->contentOffset) std::abort();
    if (split->detached.size() >= size) std::abort();
    // The message without its content has none to find.
    if (qse::SplitAttachedContent(split->detached)) std::abort();
    const auto* der = reinterpret_cast<const unsigned char*>(split->detached.data());
    CMS_ContentInfo_free(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(split->detached.size())));
    return 0;
}
