#pragma once
#include <string>
#include <string_view>

namespace qse {

// Texts for the diagnostic log and the user's boxes with their secrets
// written as "[hidden]".
//
// RedactUrl takes a URL or any text with URLs in it: the user information
// of "scheme://user:password@host", and the values of the access cookies
// ("acc=") and of the task reference ("task=") after "?", "&" or "&amp;".
std::string RedactUrl(const std::string& url);
// A block of header lines: the values of Set-Cookie, Cookie, Authorization
// and Proxy-Authorization, and whatever RedactUrl hides in the others
// (a Location, for one).
std::string RedactHeaders(const std::string& headers);
// A document for the log: a request, a task, a result, a SOAP envelope or
// a server's answer. Hidden are the values of the headers above carried in
// its attributes or texts (a send task's headers, a send result's response
// headers), up to the end of their line (a line break, written or as a
// character reference) or of the attribute; the acc and crid elements; and
// whatever RedactUrl hides in its addresses. With a limit, at most limit
// bytes of the redacted text are made (all a log line keeps of a document
// that may be megabytes); a value cut at the limit is hidden as a whole.
std::string RedactDocument(std::string_view xml, std::size_t limit = std::string::npos);

}  // namespace qse
