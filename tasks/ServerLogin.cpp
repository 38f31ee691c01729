/*
 * Answers a server's login challenge during a transfer and carries the result on to the next
 * round, pass and send. The login kind is asked once at construction; a challenge then sets the
 * scheme and brings user name, password and code from the dialog. A redirect leaves its target for
 * the end of the pass, where kind and last scheme decide whether another pass follows. Two
 * process-wide caches outlive the login object and are read before a round: cookies by domain,
 * written at redirects, and Authorization lines by URL, written after a Basic or Digest dialog.
 */
#include "tasks/ServerLogin.h"

#include <openssl/crypto.h>

#include "common/Base64Coder.h"
#include "common/NetStatus.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

constexpr const char* kAuthCookieName = "IPCZ-X-COOKIE";
constexpr std::string_view kAuthCookiePrefix = "IPCZ-X-COOKIE=";
constexpr std::string_view kDomainPrefix = "Domain=";
// The longest texts the login keeps: user name, password, code, and the
// pieces of an authentication cookie.
constexpr std::size_t kFieldLimit = 99;
// The server's message holds at most this many UTF-16 units.
constexpr std::size_t kMessageUnits = 1047;

// Overwrites before clearing, since clear() alone leaves the old characters in the buffer;
// OPENSSL_cleanse is a write that the optimiser does not drop. Wiping an already empty text does
// nothing.
void Wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The schemes that answer with a one-time code.
bool IsOneTimeScheme(AuthScheme scheme) {
    return scheme == AuthScheme::Hotp || scheme == AuthScheme::TotpSendSms || scheme == AuthScheme::Totp;
}

// Asked only for one-time schemes, so the default case stands for Totp alone.
const char* SchemeName(AuthScheme scheme) {
    switch (scheme) {
        case AuthScheme::Hotp: return "HOTP";
        case AuthScheme::TotpSendSms: return "TOTPSendSMS";
        default: return "TOTP";
    }
}

}  // namespace

// The callback answers by writing into the string it is given, so "unknown" stands when there is
// no callback. An empty answer counts as Basic, while a text that matches no kind gives Unknown.
LoginKind GetLoginKind(const NetCallback& callback) {
    std::string answer = "unknown";
    if (callback) callback(NetStatus::GetIsdsAuth, answer);
    if (answer.size() > kFieldLimit) answer.resize(kFieldLimit);
    std::string line = "ISDS auth is " + answer;
    if (callback) callback(NetStatus::DebugInfo, line);
    if (answer.empty() || EqualsIgnoreCase(answer, "basic")) return LoginKind::Basic;
    if (EqualsIgnoreCase(answer, "cert")) return LoginKind::Cert;
    if (EqualsIgnoreCase(answer, "token")) return LoginKind::Token;
    if (EqualsIgnoreCase(answer, "sms")) return LoginKind::Sms;
    return LoginKind::Unknown;
}

// A missing challenge gives None and an unlisted scheme gives Unknown; unauthorized() opens the
// dialog for neither. Only the start of the value is compared, so parameters after the scheme do
// not matter.
AuthScheme DetectAuthScheme(const std::optional<std::string>& challenge) {
    if (!challenge) return AuthScheme::None;
    const std::string& value = *challenge;
    if (StartsWithIgnoreCase(value, "Basic")) return AuthScheme::Basic;
    if (StartsWithIgnoreCase(value, "Digest")) return AuthScheme::Digest;
    if (StartsWithIgnoreCase(value, "hotp")) return AuthScheme::Hotp;
    // Must come before the "totp" test: "totpsendsms" begins with "totp" as well, and in the other
    // order the SMS step would be taken for the code step.
    if (StartsWithIgnoreCase(value, "totpsendsms")) return AuthScheme::TotpSendSms;
    if (StartsWithIgnoreCase(value, "totp")) return AuthScheme::Totp;
    return AuthScheme::Unknown;
}

// Joins the decoded words and drops the text between them: "=?UTF-8?B?QWhvag==?= x
// =?UTF-8?B?IQ==?=" gives "Ahoj!". A text without such words gives an empty message.
std::string DecodeEncodedWords(std::string_view text) {
    constexpr std::string_view kOpen = "=?UTF-8?B?", kClose = "?=";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t start = text.find(kOpen, pos);
        if (start == std::string_view::npos) break;
        start += kOpen.size();
        std::size_t end = text.find(kClose, start);
        // A word that is opened but not closed ends the scan; what was decoded before it is kept.
        if (end == std::string_view::npos) break;
        // A word whose bytes are not UTF-8 adds nothing.
        if (std::optional<std::string> word = Utf8ToWide(Base64Decode(text.substr(start, end - start)))) out += *word;
        pos = end + kClose.size();
    }
    return std::string(TruncateUtf16(out, kMessageUnits));
}

// The code follows the password with no separator: user "jan", password "abc" and code "123456"
// give "jan:abc123456", 13 bytes and so 20 Base64 characters. With an empty code this is the
// ordinary Basic line. Each part is cut to 99 bytes on its own, and the capacities are counted
// beforehand to fit the whole text.
Secret MakeBasicHeader(std::string_view user, std::string_view password, std::string_view code) {
    user = user.substr(0, std::min(user.size(), kFieldLimit));
    password = password.substr(0, std::min(password.size(), kFieldLimit));
    code = code.substr(0, std::min(code.size(), kFieldLimit));
    Secret plain = Secret::WithCapacity(user.size() + 1 + password.size() + code.size());
    plain.append(user);
    plain.append(":");
    plain.append(password);
    plain.append(code);
    constexpr std::string_view kPrefix = "Authorization: Basic ";
    Secret line = Secret::WithCapacity(kPrefix.size() + Base64Coder::EncodedLength(plain.size()));
    line.append(kPrefix);
    std::string encoded = Base64Encode(plain.view());
    line.append(encoded);
    Wipe(encoded);
    return line;
}

// True for the domain itself and for hosts below it, with one leading dot of the domain ignored.
// An empty host or domain matches nothing.
bool DomainMatches(std::string_view host, std::string_view domain) {
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty() || host.empty()) return false;
    if (EqualsIgnoreCase(host, domain)) return true;
    // The suffix must start at a label: for "example.cz", "ws1.example.cz" has the dot at index 14
    // - 10 - 1 = 3 and matches, while "badexample.cz" has a "d" at index 2 and does not. The size
    // test comes first because it keeps that index from wrapping below zero.
    return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
           EqualsIgnoreCase(host.substr(host.size() - domain.size()), domain);
}

// An empty key marks a free slot, so it cannot be stored. All slots are searched for the key
// before a free one is taken, which keeps a key, in whatever letter case, to one slot.
void AuthCache::store(std::string_view key, std::string_view value) {
    if (key.empty()) return;
    std::lock_guard lock(lock_);
    for (Slot& slot : slots_) {
        if (!slot.key.empty() && EqualsIgnoreCase(slot.key, key)) {
            if (slot.value.view() != value) slot.value.assign(value);
            return;
        }
    }
    // With no slot free the new entry is not kept, and the existing ones stay as they are.
    for (Slot& slot : slots_) {
        if (slot.key.empty()) {
            slot.key = std::string(key);
            slot.value.assign(value);
            return;
        }
    }
}

// With substring set, a key hits when it occurs anywhere inside name; otherwise the two must be
// equal apart from letter case.
std::optional<Secret> AuthCache::lookup(std::string_view name, bool substring) const {
    auto hit = find([&](std::string_view key) {
        return substring ? name.find(key) != std::string_view::npos : EqualsIgnoreCase(key, name);
    });
    if (!hit) return std::nullopt;
    return std::move(hit->second);
}

// Keyed by the cookie's domain; the value is the whole "name=value" text, which beforeRound()
// splits again.
AuthCache& AuthCookieCache() {
    static AuthCache cache;
    return cache;
}

// Keyed by the round's full URL; the value is the complete Authorization line.
AuthCache& BasicHeaderCache() {
    static AuthCache cache;
    return cache;
}

// The kind is read through the member callback_, as the parameter has been moved from by then;
// callback_ must therefore stay declared ahead of kind_.
ServerLogin::ServerLogin(CertChoiceMap* choices, NetCallback callback)
    : CertificateLogin(choices), callback_(std::move(callback)), kind_(GetLoginKind(callback_)) {
    manualRedirects_ = kind_ == LoginKind::Token || kind_ == LoginKind::Sms;
}

ServerLogin::~ServerLogin() {
    wipeUser();
}

void ServerLogin::wipeUser() {
    Wipe(user_);
}

// The callback takes a string it may change, so it gets a copy.
void ServerLogin::report(const std::string& text) {
    if (!callback_) return;
    std::string copy = text;
    callback_(NetStatus::DebugInfo, copy);
}

void ServerLogin::beforeRound(NetRound& round) {
    if (!dataBoxForm()) return;
    // The login cookie goes only to hosts of the domain it was set for, not to
    // any address that happens to contain the domain's text.
    std::optional<UrlOrigin> origin = NetUrlOrigin(round.url());
    if (origin && !origin->host.empty()) {
        auto remembered =
            AuthCookieCache().find([&](std::string_view domain) { return DomainMatches(origin->host, domain); });
        if (remembered) {
            std::string_view text = remembered->second.view();
            std::size_t equals = text.find('=');
            // A cookie the round already has is left alone; the remembered one only fills the gap.
            if (equals != std::string_view::npos && !round.hasCookie(kAuthCookieName)) {
                std::string value(text.substr(equals + 1));
                if (round.setCookie(kAuthCookieName, value)) report("Setting auc...");
                Wipe(value);
            }
        }
    }
    if (std::optional<Secret> header = BasicHeaderCache().lookup(round.url(), false)) {
        std::string line(header->view());
        if (round.addHeader(line, true)) report("Setting bah...");
        Wipe(line);
    }
}

// Keeps the target in location_ for passEnded(), which takes it out; false means that nothing was
// kept.
bool ServerLogin::redirectReceived(NetRound& round) {
    std::optional<std::string> location = round.responseHeader("Location");
    if (!location || location->empty()) return false;
    // Read as the transfer reads a redirect: relative to the round's URL, and
    // "//host/x" on the round's scheme. Where the next pass may go is the
    // network layer's decision.
    std::string target = round.redirectTarget();
    if (target.empty()) {
        report("No url for redirect...");
        return false;
    }
    location_ = std::move(target);

    if (dataBoxForm() && IsOneTimeScheme(scheme_)) {
        std::string setCookie = round.responseHeader("Set-Cookie").value_or(std::string());
        std::string cookie, domain;
        std::size_t start = 0;
        // Splits at ";": "IPCZ-X-COOKIE=abc; Domain=.example.cz" gives the cookie
        // "IPCZ-X-COOKIE=abc" and the domain ".example.cz". After a trailing ";" start equals the
        // size, which substr still accepts, and the empty last piece ends the loop.
        while (start <= setCookie.size()) {
            std::size_t end = setCookie.find(';', start);
            std::string_view piece = std::string_view(setCookie).substr(
                start, end == std::string::npos ? std::string_view::npos : end - start);
            std::size_t at = piece.find(kAuthCookiePrefix);
            // The limit counts the 14 characters of the name and "=", leaving 85 for the value; a
            // longer cookie is passed over, not cut.
            if (at != std::string_view::npos && piece.size() - at <= kFieldLimit) {
                Wipe(cookie);
                cookie = std::string(piece.substr(at));
            }
            at = piece.find(kDomainPrefix);
            if (at != std::string_view::npos && piece.size() - at - kDomainPrefix.size() <= kFieldLimit)
                domain = Trimmed(piece.substr(at + kDomainPrefix.size()));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // A server may set the login cookie for its own domains only.
        std::optional<UrlOrigin> setter = NetUrlOrigin(round.url());
        if (!cookie.empty() && !domain.empty() && (!setter || !DomainMatches(setter->host, domain))) {
            report("Login cookie not remembered: " + domain + " is no domain of " +
                   (setter ? setter->host : std::string("the server")));
            // The emptied cookie also makes the test below fail, so nothing is stored.
            Wipe(cookie);
        }
        if (!cookie.empty() && !domain.empty()) {
            AuthCookieCache().store(domain, cookie);
            report("Remembered auc...");
        }
        Wipe(cookie);
        Wipe(setCookie);
    }
    return true;
}

// The scheme found here is kept in scheme_, since redirectReceived() and passEnded() depend on
// which challenge was answered last.
NetLogin::Answer ServerLogin::unauthorized(NetRound& round) {
    if (!dataBoxForm()) return Answer::NotHandled;
    scheme_ = DetectAuthScheme(round.responseHeader("WWW-Authenticate"));

    std::string message;
    std::optional<std::string> code = round.responseHeader("X-Response-message-code");
    // With this one code the dialog gets no message; any other code is reported and its text
    // decoded for the user.
    if (code && !EqualsIgnoreCase(*code, "authentication.error.authHeaderNotFound")) {
        report(*code);
        message = DecodeEncodedWords(round.responseHeader("X-Response-message-text").value_or(std::string()));
    }

    LoginRequest request;
    request.url = round.url();
    request.scheme = scheme_;
    request.message = message;
    request.user = user_;
    // A one-time code goes with the password of the step before it.
    if (scheme_ == AuthScheme::Totp) request.password.assign(password_.view());
    // Without a known scheme the dialog is not opened, and the login ends as Cancelled just as
    // when the user declines.
    bool confirmed = scheme_ != AuthScheme::None && scheme_ != AuthScheme::Unknown && GetDialogs().login(request);
    wipeUser();
    user_ = request.user.substr(0, std::min(request.user.size(), kFieldLimit));
    password_.assign(request.password.view().substr(0, std::min(request.password.size(), kFieldLimit)));
    Wipe(request.user);
    std::string otp = std::move(request.code);
    Wipe(request.code);
    if (!confirmed) {
        Wipe(otp);
        report("Server auth canceled");
        return Answer::Cancelled;
    }

    // A one-time line goes to this round only and is not cached, because its code cannot serve a
    // later send.
    if (IsOneTimeScheme(scheme_)) {
        Secret header = MakeBasicHeader(user_, password_.view(), otp);
        Wipe(otp);
        std::string line(header.view());
        round.addHeader(line, false);
        Wipe(line);
        report(std::string(SchemeName(scheme_)) + " authorization");
        return Answer::Retry;
    }
    Wipe(otp);
    // Basic and Digest: the transfer answers the challenge with the
    // credentials; the header is kept for the next send to this address.
    round.setCredentials(user_, password_.view());
    // A new dialog for the same URL replaces the line, as store() updates the slot of an equal
    // key.
    Secret header = MakeBasicHeader(user_, password_.view(), {});
    BasicHeaderCache().store(round.url(), header.view());
    return Answer::Retry;
}

// Without a kept redirect the login is finished; otherwise url receives the target, and location_
// is reset so that it is not followed twice.
NetLogin::PassEnd ServerLogin::passEnded(std::string& url) {
    if (!location_) return PassEnd::Finished;
    url = std::move(*location_);
    location_.reset();
    // Saved before the reset, because the decisions below rest on the scheme of the pass that just
    // ended.
    AuthScheme last = scheme_;
    // The next pass is a fresh connection.
    scheme_ = AuthScheme::None;
    // Only the TOTP step after the SMS keeps the user name and password.
    if (kind_ != LoginKind::Sms || last != AuthScheme::TotpSendSms) {
        wipeUser();
        password_.clear();
    }

    switch (kind_) {
        case LoginKind::Sms:
            // The SMS was requested and the code comes next: manualRedirects_ stays set, and the
            // kept password is offered again when the Totp challenge arrives. The redirect after
            // that pass ends in the TotpAfterSms case below.
            if (last == AuthScheme::TotpSendSms) {
                kind_ = LoginKind::TotpAfterSms;
                report("From TOTPSendSMS to TOTP");
                return PassEnd::NextPass;
            }
            // No challenge came in this pass, so there is no code step to wait for and the
            // redirect is followed as an ordinary one.
            if (last == AuthScheme::None) {
                kind_ = LoginKind::TotpAfterSms;
                manualRedirects_ = false;
                report("From TOTPSendSMS to normal");
                return PassEnd::NextPass;
            }
            report("Error - unknown state after TOTPSendSMS authentization!");
            return PassEnd::Failed;
        case LoginKind::Token:
        case LoginKind::TotpAfterSms:
            manualRedirects_ = false;
            report("Redirect to normal");
            return PassEnd::NextPass;
        // Basic, Cert and Unknown have no step that follows a kept redirect, so one that reaches
        // this point fails the login.
        default: report("Error - unknown state after OTP authentization!"); return PassEnd::Failed;
    }
}

}  // namespace qse
