// The verification of task packages: the signature over the content and the
// signer's chain to a root of task packages.
#include "tasks/PackageVerification.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "common/OpenSslPtr.h"
#include "common/SignException.h"
#include "common/TextUtil.h"
#include "common/TrustStore.h"
#include "tasks/ArrivingPackage.h"
#include "tasks/SignedDataLayout.h"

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
    throw CSignException(ErrorKind::Unverified, {}, static_cast<std::uint32_t>(code), detail);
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
        throw CSignException(ErrorKind::Unverified, {}, static_cast<std::uint32_t>(error),
                             std::string("certificate chain: ") + X509_verify_cert_error_string(error));
    }

    // A web server's certificate, or one for encryption only, orders nothing.
    if (!MaySignTaskPackages(signer)) {
        ERR_clear_error();
        throw CSignException(ErrorKind::Unverified, {}, 0, "the signer certificate does not allow signing");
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

}  // namespace qse
