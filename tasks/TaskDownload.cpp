#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "common/DiagnosticLog.h"
#include "common/ErrorReport.h"
#include "common/FetchUrl.h"
#include "common/OpenSslPtr.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TaskServers.h"
#include "common/TextUtil.h"
#include "common/TrustStore.h"
#include "tasks/ArrivingPackage.h"
#include "tasks/CertificateLogin.h"
#include "tasks/SignedDataLayout.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

namespace {

// The library's last error as the exception's system code and text.
[[noreturn]] void ThrowUnverified(const std::string& reason) {
    unsigned long code = ERR_peek_last_error();
    std::string detail = reason;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        detail += detail.empty() ? buffer : std::string(": ") + buffer;
    }
    ERR_clear_error();
    throw CSignException(-18, {}, static_cast<std::uint32_t>(code), detail);
}

// The failure of a run (called inside its catch handler), whatever it was:
// reported with its box, and the failure's result document.
void HandleRunError(TaskProcessor& processor, std::string& result) {
    processor.status = TaskStatus::Failed;
    ReportError(CurrentError());
    result = processor.buildResult().value_or(std::string());
}

template <typename Content>
std::string RunContent(TaskProcessor& processor, Content&& content) {
    std::optional<std::string> result;
    processor.runTask(std::forward<Content>(content), result);
    // Moved out: a result can hold a large attachment.
    return std::move(result).value_or(std::string());
}

// Takes the bytes of a decoded octet string over, NUL-terminated.
SignedContent TakeOver(ASN1_OCTET_STRING& string) {
    SignedContent content;
    if (string.length <= 0 || !string.data) return content;
    unsigned char* bytes = string.data;
    std::size_t size = static_cast<std::size_t>(string.length);
    string.data = nullptr;
    string.length = 0;
    // The decoder's buffers have room for the NUL already; this only makes sure.
    auto* terminated = static_cast<unsigned char*>(OPENSSL_realloc(bytes, size + 1));
    if (!terminated) {
        OPENSSL_free(bytes);
        throw std::bad_alloc();
    }
    terminated[size] = 0;
    // Freed by the deleter should the keeper's own allocation fail.
    content.keeper = std::shared_ptr<void>(terminated, [](void* p) { OPENSSL_free(p); });
    content.bytes = reinterpret_cast<char*>(terminated);
    content.size = size;
    return content;
}

// The signature over the attached content, with the signer certificate taken
// from the message; the chain is judged by CheckSigner as a plain chain. The
// content is digested on its way to a null sink.
void VerifySignature(CMS_ContentInfo* cms) {
    if (CMS_verify(cms, nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        ThrowUnverified("signature does not verify");
}

// The same for a detached content read where it lies. The content goes to
// the signer infos' digests in one write, as the library's own verification
// digests a content it is given to write through: read through a BIO it
// would be copied, and digested, four kilobytes at a time. The signed
// attributes are verified first, with the library's verification of an empty
// content that skips only the content check; the content check is then the
// library's own, per signer, on the digests of the whole content.
// A download digested as it arrived gives its digests instead (they are of
// these same bytes: covers() has checked that).
void VerifySignatureOver(CMS_ContentInfo* cms, const char* data, std::size_t size, const ArrivingPackage* arrived) {
    BioPtr none(BIO_new_mem_buf("", 0));
    if (!none) throw std::bad_alloc();
    if (CMS_verify(cms, nullptr, nullptr, none.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_CONTENT_VERIFY) != 1)
        ThrowUnverified("signature does not verify");
    BioChainPtr chain(CMS_dataInit(cms, nullptr));
    if (!chain) ThrowUnverified("signature does not verify");
    if (!arrived || !arrived->fillDigests(chain.get())) {
        if (arrived) chain.reset(CMS_dataInit(cms, nullptr));
        if (!chain) ThrowUnverified("signature does not verify");
        if (size > 0 && BIO_write(chain.get(), data, static_cast<int>(size)) != static_cast<int>(size))
            ThrowUnverified("signature does not verify");
    }
    BIO* digests = chain.get();
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        if (CMS_SignerInfo_verify_content(sk_CMS_SignerInfo_value(signers, i), digests) <= 0) {
            ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR);
            ThrowUnverified("signature does not verify");
        }
    }
}

// The signer must chain to a root of task packages and may sign them.
void CheckSigner(CMS_ContentInfo* cms) {
    BorrowedCertificateStackPtr signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) < 1) ThrowUnverified("no signer certificate");
    X509* signer = sk_X509_value(signers.get(), 0);

    // Only the roots of task packages count, never the web's: a package may
    // order a signature without a dialog.
    X509StorePtr roots = LoadTaskPackageRoots();
    if (!roots) ThrowUnverified("trusted roots unavailable");
    CertificateStackPtr untrusted(CMS_get1_certs(cms));
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), roots.get(), signer, untrusted.get()) != 1)
        ThrowUnverified("chain context");
    if (X509_verify_cert(ctx.get()) != 1) {
        int error = X509_STORE_CTX_get_error(ctx.get());
        ERR_clear_error();
        throw CSignException(-18, {}, static_cast<std::uint32_t>(error),
                             std::string("certificate chain: ") + X509_verify_cert_error_string(error));
    }

    // A web server's certificate, or one for encryption only, orders nothing.
    if (!MaySignTaskPackages(signer)) {
        ERR_clear_error();
        throw CSignException(-18, {}, 0, "the signer certificate does not allow signing");
    }
}

// Decoded straight from the buffer: a BIO would copy it again in growing chunks.
CmsPtr Decode(std::string_view der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(der.size())));
}

void CheckSignedData(const CmsPtr& cms) {
    if (!cms) ThrowUnverified("not a signed message");
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) ThrowUnverified("not signed data");
}

// A plain DER message: its small rest is decoded and verified with the
// content as detached data read where it lies, and the content is handed on
// in the message's own buffer (the signer infos after it are read by then).
SignedContent VerifyInPlace(std::string message, const SplitSignedData& split, const ArrivingPackage* arrived) {
    CmsPtr cms = Decode(split.detached);
    CheckSignedData(cms);
    VerifySignatureOver(cms.get(), message.data() + split.contentOffset, split.contentSize, arrived);
    CheckSigner(cms.get());
    if (split.contentSize == 0) return {};

    auto kept = std::make_shared<std::string>(std::move(message));
    SignedContent taken;
    taken.bytes = kept->data() + split.contentOffset;
    taken.size = split.contentSize;
    taken.bytes[taken.size] = 0;
    taken.keeper = std::move(kept);
    return taken;
}

// Any other message (indefinite lengths, a constructed content, ...): decoded
// whole, the decoder taking its own copy of the content.
SignedContent VerifyDecoded(std::string message) {
    CmsPtr cms = Decode(message);
    // The decoded message holds its own copy of the content.
    std::string().swap(message);
    CheckSignedData(cms);
    if (CMS_is_detached(cms.get())) ThrowUnverified("the message carries no content");
    VerifySignature(cms.get());
    CheckSigner(cms.get());
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    return content && *content ? TakeOver(**content) : SignedContent{};
}

}  // namespace

SignedContent VerifySignedTask(std::string message, const ArrivingPackage* arrived) {
    ERR_clear_error();
    std::optional<SplitSignedData> split = SplitAttachedContent(message);
    // The memory BIO takes an int length.
    if (split && split->contentSize > static_cast<std::size_t>(std::numeric_limits<int>::max())) split.reset();
    if (arrived && !(split && arrived->covers(message.size(), *split))) arrived = nullptr;
    SignedContent taken =
        split ? VerifyInPlace(std::move(message), *split, arrived) : VerifyDecoded(std::move(message));
    // A content that is not UTF-8 gives an empty task document.
    if (!IsValidUtf8(std::string_view(taken.text(), taken.size))) return {};
    return taken;
}

void TaskProcessor::RunTaskPackage(std::string package, std::string& result) {
    contentVerified = lastTaskVerified = false;
    taskOrigin.clear();
    try {
        SignedContent content = VerifySignedTask(std::move(package));
        contentVerified = lastTaskVerified = true;
        result = RunContent(*this, std::move(content));
    } catch (...) {
        // The XML library's failures and everything else end here too.
        HandleRunError(*this, result);
    }
    contentVerified = false;
}

namespace {

// What the download of a task URL gave.
struct FetchedTask {
    std::string body, headers, statusText, contentType;
};

FetchedTask FetchTask(const std::string& url, bool showWaitDialog, ArrivingPackage& arriving) {
    NetResponse response;
    response.observer = &arriving;
    // The task's server may ask for a client certificate; a download keeps no choices.
    CertificateLogin login(nullptr);
    // Its redirects stay among the task servers, as the URL itself does.
    NetPolicy policy = ContentPolicy(true, {}, true);
    FetchUrl(url, response, 113, showWaitDialog, &login, &policy);
    // Before the body can change hands: it is read where it arrived.
    arriving.finish();
    return {std::move(response.body), std::move(response.headers), std::move(response.statusCode),
            std::move(response.contentType)};
}

}  // namespace

void TaskProcessor::DownloadTask(const std::string& input, std::string& result, const DownloadOptions* options) {
    DownloadOptions defaults;
    const DownloadOptions& o = options ? *options : defaults;
    contentVerified = lastTaskVerified = false;
    taskOrigin.clear();
    try {
        appResponseForm = o.appResponseForm;
        // A task URL, or in the URL launch the server's answer with the logins of its task.
        if (LogActive())
            Log(LogBox::None, nullptr, "Url: %s",
                (o.isDocument ? RedactDocument(input, kLogTextBytes) : RedactUrl(input)).c_str());
        if (o.isDocument) {
            // A server's answer in the URL launch: its content is not signed.
            result = RunContent(*this, input);
            return;
        }
        if (!TaskServerAllowed(input, "task download")) {
            status = TaskStatus::Failed;
            result.clear();
            return;
        }
        if (auto origin = NetUrlOrigin(input)) taskOrigin = origin->text();
        // The package is digested as it arrives; it is verified once it is all in.
        ArrivingPackage arriving;
        FetchedTask fetched = FetchTask(input, o.showWaitDialog, arriving);
        if (fetched.statusText == "204") return;
        int statusCode = std::atoi(fetched.statusText.c_str());

        std::uint32_t protocols = 0;
        if (ReadSetting(kInternetSettingsKey, nullptr, &protocols, "SecureProtocols")) {
            Log(LogBox::None, nullptr, "SecureProtocols: 0x%08x", protocols);
        } else {
            protocols = kDefaultSecureProtocols;
        }
        secureProtocols = protocols;

        if (statusCode == 200 && fetched.contentType.compare(0, 24, "application/octet-stream") == 0) {
            SignedContent content = VerifySignedTask(std::move(fetched.body), &arriving);
            contentVerified = lastTaskVerified = true;
            result = RunContent(*this, std::move(content));
            contentVerified = false;
            return;
        }
        status = TaskStatus::Failed;
        if (secureProtocols & 0x800) {
            std::string format = LoadResStringOrMissing(204);
            // Shown and logged: the server's cookies stay out of both.
            std::string text = FormatPrintf(format, {fetched.statusText, RedactHeaders(fetched.headers)});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        } else {
            std::string text = FormatPrintf(LoadResStringOrMissing(215), {"TLS 1.2", "TLS 1.2"});
            Log(LogBox::Error, nullptr, "%s", text.c_str());
        }
        if (fetched.contentType.compare(0, 21, "application/xhtml+xml") == 0)
            Log(LogBox::None, nullptr, "%s", RedactDocument(fetched.body, kLogTextBytes).c_str());
        result.clear();
    } catch (...) {
        HandleRunError(*this, result);
    }
    contentVerified = false;
}

}  // namespace qse
