#pragma once
#include <curl/curl.h>

#include <memory>

#include "common/OwnerPtr.h"

namespace qse::net {

// libcurl objects owned by std::unique_ptr with their free functions.
template <typename T, auto Free>
using CurlPtr = OwnerPtr<T, Free>;

inline void FreeCurlText(char* text) {
    curl_free(text);
}

using CurlEasyPtr = CurlPtr<CURL, curl_easy_cleanup>;
using CurlSharePtr = CurlPtr<CURLSH, curl_share_cleanup>;
using CurlSlistPtr = CurlPtr<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = CurlPtr<CURLU, curl_url_cleanup>;
// Text that the library allocated (from curl_url_get and the like).
using CurlTextPtr = CurlPtr<char, FreeCurlText>;

// A part of a parsed URL; null when the URL has no such part.
inline CurlTextPtr CurlUrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return CurlTextPtr(text);
}

// Appends a line to a header list; false (the list unchanged) when the
// library cannot.
inline bool AppendCurlList(CurlSlistPtr& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (!head) return false;
    (void)list.release();
    list.reset(head);
    return true;
}

}  // namespace qse::net
