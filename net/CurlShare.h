#pragma once
#include <curl/curl.h>

#include <string>

namespace qse::net {

// The process's one cookie store: a libcurl share object that every transfer
// joins, so cookies of one request reach the next.
CURLSH* ProcessShare();

// Puts a session cookie for the host and path of a URL into the store (a
// host-only cookie, as a browser keeps one set for a URL). False when the
// URL or the cookie cannot be stored.
bool StoreCookie(const std::string& url, const std::string& name, const std::string& value);

// Whether the store holds a cookie of that name that a request to the URL
// would carry: its domain, path, secure flag and expiry all let it go there.
bool HasCookie(const std::string& url, const std::string& name);

// The path a cookie set for a URL path gets ("/a/b/c" gives "/a/b").
std::string DefaultCookiePath(const std::string& urlPath);

}  // namespace qse::net
