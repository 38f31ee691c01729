/*
 * Maps the task's algorithm names to ids and digest names by a linear search of two constant
 * tables; the returned row pointers stay valid while the program runs.
 */
#include "signing/SignAlgorithms.h"

#include <iterator>

namespace qse {

namespace {

// Both "rsa" and "rsa-none" carry kAlgRsaSign, which makes SignRequest::dataIsHash() true, so the
// digest name is then taken from "hshalg".
constexpr SignAlgorithm kSignAlgorithms[] = {
    {"rsa", kAlgRsaSign, "RSA_SIGN"},     {"rsa-none", kAlgRsaSign, "RSA_SIGN"}, {"rsa-sha1", kAlgSha1, "SHA1"},
    {"rsa-sha256", kAlgSha256, "SHA256"}, {"rsa-sha384", kAlgSha384, "SHA384"},  {"rsa-sha512", kAlgSha512, "SHA512"},
    {"rsa-md5", kAlgMd5, "MD5"},
};

constexpr HashAlgorithm kHashAlgorithms[] = {
    {"sha1", kAlgSha1, "SHA1"},       {"sha256", kAlgSha256, "SHA256"}, {"sha384", kAlgSha384, "SHA384"},
    {"sha512", kAlgSha512, "SHA512"}, {"md5", kAlgMd5, "MD5"},
};

}  // namespace

const SignAlgorithm* FindSignAlgorithm(std::string_view alg) {
    for (const SignAlgorithm& row : kSignAlgorithms)
        if (alg == row.alg) return &row;
    return nullptr;
}

const HashAlgorithm* FindHashAlgorithm(std::string_view hshalg) {
    for (const HashAlgorithm& row : kHashAlgorithms)
        if (hshalg == row.hshalg) return &row;
    return nullptr;
}

}  // namespace qse
