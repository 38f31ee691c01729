/*
 * Reads the key-derivation counts out of a parsed PKCS #12 file, so that ReadPkcs12 can refuse a
 * costly one before OpenSSL starts on it. Both public searches unpack the file's parts and hand
 * algorithms and bags down to CheckAlgorithm, CheckBags and CheckCount, and the first excess found
 * travels back up unchanged. The search without the password has to come first, because the other
 * one decrypts parts and so runs the derivations whose counts the first has bounded. Structures
 * that cannot be unpacked yield no finding, so an empty result does not mean that the file is well
 * formed.
 */
#include "certs/Pkcs12Iterations.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

#include "common/OpenSslPtr.h"

namespace qse {

namespace {

// Frees the elements as well as the stack; a plain function because OpenSslPtr takes its deleter
// as a template argument.
void FreeParts(STACK_OF(PKCS7) * parts) {
    sk_PKCS7_pop_free(parts, PKCS7_free);
}
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * bags) {
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
using PartsPtr = OpenSslPtr<STACK_OF(PKCS7), FreeParts>;
using BagsPtr = OpenSslPtr<STACK_OF(PKCS12_SAFEBAG), FreeBags>;

// The text is copied before OpenSSL's buffer is freed; a failed conversion gives "?", so a refusal
// still has something to show.
std::string CountText(const ASN1_INTEGER* count) {
    char* text = i2s_ASN1_INTEGER(nullptr, count);
    std::string result = text ? text : "?";
    OPENSSL_free(text);
    ERR_clear_error();
    return result;
}

// A count beyond the bound, or too large to be read as a number at all.
std::optional<ExcessiveIterations> CheckCount(const ASN1_INTEGER* count, const char* what) {
    if (!count) return std::nullopt;  // the default, one round
    std::int64_t value = 0;
    // The bound itself is accepted: 10000000 passes and 10000001 is reported. A number too big for
    // 64 bits fails the read and is reported too, not taken as absent.
    if (ASN1_INTEGER_get_int64(&value, count) == 1 && value <= kMaxPkcs12Iterations) return std::nullopt;
    ERR_clear_error();
    return ExcessiveIterations{what, CountText(count)};
}

// The parameters of an algorithm as the structure they must be; null when
// they are not (the parser refuses such an algorithm before deriving).
template <typename T, void (*Free)(T*)>
OpenSslPtr<T, Free> Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    OpenSslPtr<T, Free> unpacked(parameter ? static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)) : nullptr);
    ERR_clear_error();
    return unpacked;
}

// The rounds that a password-based encryption algorithm derives its key
// with: PBES1 and the PKCS #12 schemes through their count, PBES2 through
// its PBKDF2 count or the work of its scrypt (cost times parallelisation).
std::optional<ExcessiveIterations> CheckAlgorithm(const X509_ALGOR* algorithm, const char* what) {
    if (!algorithm) return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const int nid = OBJ_obj2nid(object);
    // PBES2 is split off because its parameters name a separate derivation function, while the
    // other schemes hold their count directly in a PBEPARAM.
    if (nid != NID_pbes2) {
        if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr)) return std::nullopt;
        auto pbe = Unpack<PBEPARAM, PBEPARAM_free>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        return pbe ? CheckCount(pbe->iter, what) : std::nullopt;
    }
    auto pbes2 = Unpack<PBE2PARAM, PBE2PARAM_free>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    if (!pbes2 || !pbes2->keyfunc) return std::nullopt;
    const X509_ALGOR* kdf = pbes2->keyfunc;
    const int kdfNid = OBJ_obj2nid(kdf->algorithm);
    if (kdfNid == NID_id_pbkdf2) {
        auto pbkdf2 = Unpack<PBKDF2PARAM, PBKDF2PARAM_free>(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter);
        return pbkdf2 ? CheckCount(pbkdf2->iter, what) : std::nullopt;
    }
#ifndef OPENSSL_NO_SCRYPT
    if (kdfNid == NID_id_scrypt) {
        auto scrypt = Unpack<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter);
        std::uint64_t cost = 0, parallel = 0;
        // Values that do not read as numbers are refused by the parser too.
        if (!scrypt || ASN1_INTEGER_get_uint64(&cost, scrypt->costParameter) != 1 ||
            ASN1_INTEGER_get_uint64(&parallel, scrypt->parallelizationParameter) != 1 || cost == 0 || parallel == 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        const auto bound = static_cast<std::uint64_t>(kMaxPkcs12Iterations);
        // Dividing the bound avoids a product that could overflow 64 bits; the zero check above
        // keeps the division defined. With cost 16384 the quotient is 610, so a parallelisation of
        // 610 passes and 611 is reported as "16384 x 611".
        if (cost > bound || parallel > bound / cost)
            return ExcessiveIterations{what, std::to_string(cost) + " x " + std::to_string(parallel)};
    }
#endif
    return std::nullopt;
}

// The private keys among the bags, also those in nested lists of bags.
std::optional<ExcessiveIterations> CheckBags(const STACK_OF(PKCS12_SAFEBAG) * bags) {
    // A work list instead of recursion, so nesting depth set by the file does not use up the call
    // stack. The pointers are borrowed from the caller's bags, which must outlive the loop.
    std::vector<const STACK_OF(PKCS12_SAFEBAG)*> pending{bags};
    while (!pending.empty()) {
        const STACK_OF(PKCS12_SAFEBAG)* list = pending.back();
        pending.pop_back();
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(list); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(list, i);
            const int type = PKCS12_SAFEBAG_get_nid(bag);
            if (type == NID_pkcs8ShroudedKeyBag) {
                const X509_ALGOR* algorithm = nullptr;
                // Without a sealed key the algorithm stays null, which CheckAlgorithm takes as
                // nothing to check.
                if (const X509_SIG* sealed = PKCS12_SAFEBAG_get0_pkcs8(bag)) X509_SIG_get0(sealed, &algorithm, nullptr);
                if (auto found = CheckAlgorithm(algorithm, "a private key")) return found;
            } else if (type == NID_safeContentsBag) {
                if (const STACK_OF(PKCS12_SAFEBAG)* inner = PKCS12_SAFEBAG_get0_safes(bag)) pending.push_back(inner);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ExcessiveIterations> FindExcessiveIterations(const PKCS12* p12) {
    const ASN1_INTEGER* macIterations = nullptr;
    // A file without an integrity check leaves the count null, which CheckCount accepts.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
    if (auto found = CheckCount(macIterations, "its integrity check (MAC)")) return found;
    PartsPtr parts(PKCS12_unpack_authsafes(p12));
    ERR_clear_error();
    for (int i = 0; parts && i < sk_PKCS7_num(parts.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(parts.get(), i);
        if (PKCS7_type_is_encrypted(part)) {
            const PKCS7_ENC_CONTENT* content = part->d.encrypted ? part->d.encrypted->enc_data : nullptr;
            if (!content) continue;
            if (auto found = CheckAlgorithm(content->algorithm, "an encrypted part")) return found;
        } else if (PKCS7_type_is_data(part)) {
            BagsPtr bags(PKCS12_unpack_p7data(part));
            ERR_clear_error();
            if (!bags) continue;
            if (auto found = CheckBags(bags.get())) return found;
        }
    }
    return std::nullopt;
}

std::optional<ExcessiveIterations> FindExcessiveEncryptedIterations(const PKCS12* p12, const char* pass,
                                                                    int passLength) {
    PartsPtr parts(PKCS12_unpack_authsafes(p12));
    ERR_clear_error();
    for (int i = 0; parts && i < sk_PKCS7_num(parts.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(parts.get(), i);
        // Bags in unencrypted parts were already covered by FindExcessiveIterations.
        if (!PKCS7_type_is_encrypted(part)) continue;
        BagsPtr bags(PKCS12_unpack_p7encdata(part, pass, passLength));
        if (!bags && passLength == 0) bags.reset(PKCS12_unpack_p7encdata(part, nullptr, 0));
        // ReadPkcs12 reports the oldest queued error, so one left by a failed attempt here would
        // hide the parser's own.
        ERR_clear_error();
        if (!bags) continue;
        if (auto found = CheckBags(bags.get())) return found;
    }
    return std::nullopt;
}

}  // namespace qse
