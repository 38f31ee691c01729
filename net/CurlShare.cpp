/*
 * Keeps one cookie store for the whole process and lets code outside a transfer add a cookie to it
 * or ask about one. ProcessShare builds the libcurl share object on first use, with a mutex for
 * each kind of shared data. StoreCookie and HasCookie attach a short-lived handle to that share
 * through StoreHandle and exchange Netscape cookie lines with it, so neither sends a request.
 * HasCookie applies the domain, path, secure and expiry rules itself, because libcurl lists the
 * cookies of all hosts.
 */
#include "net/CurlShare.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/TextUtil.h"
#include "net/CurlPtr.h"

namespace qse::net {
namespace {

// Indexed by the lock kind that libcurl passes to the callbacks, so different kinds of shared data
// do not block each other.
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

// The access mode is ignored: shared readers exclude each other just as writers do.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    gShareLocks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) {
    gShareLocks[data].unlock();
}

// Host (lower case) and path of a URL, false when it does not parse.
bool HostAndPath(const std::string& url, std::string& host, std::string& path) {
    CurlUrlPtr u(curl_url());
    // Guessing the scheme lets an address such as "example.com/a" parse as well.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return false;
    CurlTextPtr h = CurlUrlPart(u.get(), CURLUPART_HOST);
    if (!h) return false;
    host = h.get();
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    path.assign(1, '/');
    if (CurlTextPtr p = CurlUrlPart(u.get(), CURLUPART_PATH)) path = p.get();
    return !host.empty();
}

// Tabs separate the fields of a Netscape line and line breaks end it, so one inside a name or
// value would shift or split the record. A semicolon would end the cookie early in a Cookie
// header.
bool Clean(const std::string& s) {
    return s.find_first_of("\t\r\n;") == std::string::npos;
}

CurlEasyPtr StoreHandle() {
    CURLSH* share = ProcessShare();  // initialises the library first
    CurlEasyPtr h(curl_easy_init());
    if (!h) return h;
    curl_easy_setopt(h.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");
    return h;
}

// Whether a cookie of a path goes with a request for a URL path: the same
// path, or one below it.
bool PathMatches(const std::string& urlPath, const std::string& cookiePath) {
    if (cookiePath.empty() || urlPath == cookiePath) return true;
    if (urlPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // "/a" covers "/a/b" but not "/ab". The index is in range: a prefix that is not the whole path
    // leaves urlPath longer than cookiePath.
    return cookiePath.back() == '/' || urlPath[cookiePath.size()] == '/';
}

}  // namespace

CURLSH* ProcessShare() {
    // A static initialiser runs once even when several threads arrive together. The lock functions
    // are set before any handle can join the share.
    static CURLSH* share = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CURLSH* s = curl_share_init();
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockShare);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockShare);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return s;
    }();
    return share;
}

// "/login" gives "/" and "/a/" gives "/a"; a path that does not start with a slash falls back to
// "/".
std::string DefaultCookiePath(const std::string& urlPath) {
    if (urlPath.empty() || urlPath[0] != '/') return "/";
    std::size_t last = urlPath.rfind('/');
    return last == 0 ? "/" : urlPath.substr(0, last);
}

bool StoreCookie(const std::string& url, const std::string& name, const std::string& value) {
    std::string host, path;
    // An "=" in the name would move the border between name and value once the cookie is sent.
    if (name.empty() || !Clean(name) || name.find('=') != std::string::npos || !Clean(value) ||
        !HostAndPath(url, host, path))
        return false;
    auto h = StoreHandle();
    if (!h) return false;
    // Netscape form: host-only, the URL's default path, not secure-only, session.
    std::string line = host + "\tFALSE\t" + DefaultCookiePath(path) + "\tFALSE\t0\t" + name + "\t" + value;
    return curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

bool HasCookie(const std::string& url, const std::string& name) {
    std::string host, path;
    if (!HostAndPath(url, host, path)) return false;
    const bool secure = StartsWithIgnoreCase(url, "https:");
    const long long now = static_cast<long long>(std::time(nullptr));
    auto h = StoreHandle();
    if (!h) return false;
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return false;
    CurlSlistPtr list(raw);
    for (curl_slist* item = list.get(); item; item = item->next) {
        // domain, tailmatch, path, secure, expires, name, value
        std::string fields[7];
        std::string line = item->data;
        std::size_t start = 0;
        // The seventh field takes the rest of the line. A line with fewer tabs leaves the later
        // fields empty.
        for (int i = 0; i < 7; ++i) {
            std::size_t tab = i < 6 ? line.find('\t', start) : std::string::npos;
            fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // An HttpOnly cookie is sent with HTTP requests like any other.
        std::string domain = fields[0];
        if (domain.rfind("#HttpOnly_", 0) == 0) domain = domain.substr(10);
        if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
        bool hostMatches =
            EqualsIgnoreCase(domain, host) || (fields[1] == "TRUE" && host.size() > domain.size() &&
                                               EqualsIgnoreCase(host.substr(host.size() - domain.size()), domain) &&
                                               host[host.size() - domain.size() - 1] == '.');
        // The store holds it, but would it go with a request to this URL?
        long long expires = std::atoll(fields[4].c_str());
        bool sent = hostMatches && PathMatches(path, fields[2]) && (fields[3] != "TRUE" || secure) &&
                    (expires == 0 || expires > now);
        if (sent && fields[5] == name) return true;
    }
    return false;
}

}  // namespace qse::net
