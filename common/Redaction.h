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
// An XML document whose attributes or texts carry header lines (a send
// task's headers, a send result's response headers): the values of the
// headers above, up to the end of their line (a line break, written or as a
// character reference) or of the attribute. With a limit, only the first
// limit bytes of the redacted text are made (all a log line keeps of a
// document that may be megabytes).
std::string RedactDocumentHeaders(std::string_view xml, std::size_t limit = std::string::npos);
// A request document: the acc and crid elements, and its URLs as RedactUrl.
std::string RedactRequest(const std::string& requestXml);

}  // namespace qse
