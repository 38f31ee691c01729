#pragma once
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/Dialogs.h"
#include "common/NetLogin.h"
#include "common/Network.h"
#include "common/Secret.h"
#include "tasks/CertificateLogin.h"

namespace qse {

// The kind of login a send announces; TotpAfterSms only arises inside the
// SMS sequence.
enum class LoginKind : int { Unknown = -1, Basic = 0, Cert = 1, Token = 2, Sms = 3, TotpAfterSms = 4 };

// Asks the callback for the login type (code 62) and reads it: "basic" or
// empty text Basic, "cert", "token", "sms", anything else Unknown (any case).
LoginKind GetLoginKind(const NetCallback& callback);

// The scheme of a WWW-Authenticate value by its start (any case); none
// without a value. "totpsendsms" is tested before "totp".
AuthScheme DetectAuthScheme(const std::optional<std::string>& challenge);

// The texts of the "=?UTF-8?B?...?=" words of a header value, joined; text
// between the words is dropped, and a word without its end stops the reading.
std::string DecodeEncodedWords(std::string_view text);

// "Authorization: Basic " and the Base64 of user ":" password code (each at
// most 99 characters; an empty part is left out, the colon stays).
Secret MakeBasicHeader(std::string_view user, std::string_view password, std::string_view code);

// Whether a host lies in a cookie domain: equal to it, or ending in "." and
// the domain (a leading "." of the domain is ignored; any case).
bool DomainMatches(std::string_view host, std::string_view domain);

// Ten slots of key and value, kept for the whole process and never written
// anywhere; a full cache drops new keys. Values are wiped when replaced and
// when the process ends.
class AuthCache {
public:
    static constexpr std::size_t kSlots = 10;

    // An empty key is ignored; a key already held (any case) gets the value.
    void store(std::string_view key, std::string_view value);
    // Exact: the key equals name (any case); substring: the key occurs in name.
    std::optional<Secret> lookup(std::string_view name, bool substring) const;
    // The first value whose key satisfies match.
    template <typename Match>
    std::optional<std::pair<std::string, Secret>> find(Match match) const {
        std::lock_guard lock(lock_);
        for (const Slot& slot : slots_)
            if (!slot.key.empty() && match(std::string_view(slot.key)))
                return std::pair<std::string, Secret>(slot.key, Secret(slot.value.view()));
        return std::nullopt;
    }

private:
    struct Slot {
        std::string key;
        Secret value;
    };
    mutable std::mutex lock_;
    std::array<Slot, kSlots> slots_;
};

// Cookie domain -> "IPCZ-X-COOKIE=..." text of a data-box login.
AuthCache& AuthCookieCache();
// Request URL -> "Authorization: Basic ..." line that the user's credentials gave.
AuthCache& BasicHeaderCache();

// The server logins of a send: user name and password, the one-time
// passwords of the data-box services (code, token, SMS) over several passes,
// with the cookie and the Authorization header they leave remembered for
// later sends; client certificates as every send does them.
class ServerLogin : public CertificateLogin {
public:
    // Asks the callback for the login type at once.
    ServerLogin(CertChoiceMap* choices, NetCallback callback);
    ~ServerLogin() override;

    bool dataBoxForm() const override { return kind_ != LoginKind::Unknown; }
    bool manualRedirects() const override { return manualRedirects_; }
    void beforeRound(NetRound& round) override;
    bool redirectReceived(NetRound& round) override;
    Answer unauthorized(NetRound& round) override;
    PassEnd passEnded(std::string& url) override;

private:
    void report(const std::string& text);
    void wipeUser();

    NetCallback callback_;
    LoginKind kind_;
    bool manualRedirects_ = false;
    // The state of the current pass.
    AuthScheme scheme_ = AuthScheme::None;
    std::optional<std::string> location_;
    std::string user_;
    Secret password_;
};

}  // namespace qse
