/*
 * Turns a DER signed-data message that carries its content into the detached form, and tells where
 * the content lies in the input. The elements are walked from the outside in, the new lengths are
 * worked out from the inside out, and the output is then written in one go. All other parts are
 * copied byte for byte, signatures included. Input of another shape gives no result instead of a
 * guess.
 */
#include "tasks/SignedDataLayout.h"

#include <cstdint>

#include "common/DerElement.h"

namespace qse {

namespace {

// 0x04 is the unsplit octet string. One built from pieces has tag 0x24 and is refused, so the
// content is one unbroken run of bytes.
constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06, kOctetString = 0x04,
                        kExplicit0 = 0xa0;
// 1.2.840.113549.1.7.2, signed data.
constexpr std::string_view kSignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);

// One element: its tag, where it starts, where its value starts and ends.
struct Element {
    // Offsets into the whole input, with end one past the last byte: 04 03 61 62 63 at offset 10
    // has start 10, value 12, end 15 and size 5.
    unsigned char tag = 0;
    std::size_t start = 0, value = 0, end = 0;
    std::size_t size() const { return end - start; }
};

// The element at at, which must end by limit, in plain DER: only
// one-byte tags and definite lengths in their shortest form.
std::optional<Element> ReadElement(std::string_view der, std::size_t at, std::size_t limit) {
    // The limit must itself lie within the input; callers pass its size or the end of an element
    // already read.
    if (at > limit) return std::nullopt;
    const auto* base = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = base + at;
    DerElement e;
    if (!ReadDerElement(p, base + limit, e, true)) return std::nullopt;
    return Element{e.tag, at, static_cast<std::size_t>(e.content - base), static_cast<std::size_t>(e.end - base)};
}

std::optional<Element> Expect(std::string_view der, std::size_t at, std::size_t limit, unsigned char tag) {
    std::optional<Element> e = ReadElement(der, at, limit);
    if (!e || e->tag != tag) return std::nullopt;
    return e;
}

// Counts the bytes that AppendHeader writes, and the two must agree or the enclosing lengths go
// wrong. A length of 127 takes 2 bytes, 128 takes 3 and 300 takes 4.
std::size_t HeaderSize(std::size_t length) {
    std::size_t size = 2;
    if (length >= 0x80)
        for (std::size_t rest = length; rest > 0; rest >>= 8) ++size;
    return size;
}

void AppendHeader(std::string& out, unsigned char tag, std::size_t length) {
    out += static_cast<char>(tag);
    if (length < 0x80) {
        out += static_cast<char>(length);
        return;
    }
    // Gathered lowest byte first and written in reverse: 300 gives 2c, 01 here and 82 01 2c in the
    // output.
    unsigned char bytes[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t rest = length; rest > 0; rest >>= 8) bytes[count++] = static_cast<unsigned char>(rest & 0xff);
    out += static_cast<char>(0x80 | count);
    while (count > 0) out += static_cast<char>(bytes[--count]);
}

}  // namespace

std::optional<SplitSignedData> SplitAttachedContent(std::string_view der) {
    // ContentInfo: the type, then [0] with the signed data; nothing after it.
    auto info = Expect(der, 0, der.size(), kSequence);
    if (!info || info->end != der.size()) return std::nullopt;
    auto type = Expect(der, info->value, info->end, kOid);
    if (!type || der.substr(type->value, type->end - type->value) != kSignedDataOid) return std::nullopt;
    auto wrapper = Expect(der, type->end, info->end, kExplicit0);
    if (!wrapper || wrapper->end != info->end) return std::nullopt;
    auto signedData = Expect(der, wrapper->value, wrapper->end, kSequence);
    if (!signedData || signedData->end != wrapper->end) return std::nullopt;

    // SignedData: version, digest algorithms, then the encapsulated content.
    auto version = Expect(der, signedData->value, signedData->end, kInteger);
    if (!version) return std::nullopt;
    auto digests = Expect(der, version->end, signedData->end, kSet);
    if (!digests) return std::nullopt;
    auto encapsulated = Expect(der, digests->end, signedData->end, kSequence);
    // This element need not reach the end of the signed data; what follows it is copied unread.
    if (!encapsulated) return std::nullopt;
    auto contentType = Expect(der, encapsulated->value, encapsulated->end, kOid);
    if (!contentType) return std::nullopt;
    // No [0] here: the message is detached, which the general path refuses.
    auto explicitContent = Expect(der, contentType->end, encapsulated->end, kExplicit0);
    // Anything after the [0] would be lost in the rebuilt element, so the [0] must come last.
    if (!explicitContent || explicitContent->end != encapsulated->end) return std::nullopt;
    auto content = Expect(der, explicitContent->value, explicitContent->end, kOctetString);
    if (!content || content->end != explicitContent->end) return std::nullopt;

    // The lengths of the enclosing elements without the content's [0].
    std::size_t encapsulatedLength = contentType->size();
    std::size_t encapsulatedSize = HeaderSize(encapsulatedLength) + encapsulatedLength;
    // Cannot wrap, as the old element lies inside the signed data. With 200 content bytes it
    // shrinks from 220 bytes to 13, so a length of 400 becomes 193 and its header drops from 4
    // bytes to 3. That is why every outer length is computed anew.
    std::size_t signedLength = (signedData->end - signedData->value) - encapsulated->size() + encapsulatedSize;
    std::size_t signedSize = HeaderSize(signedLength) + signedLength;
    std::size_t wrapperSize = HeaderSize(signedSize) + signedSize;
    std::size_t infoLength = type->size() + wrapperSize;

    SplitSignedData split;
    // The content is not copied: the caller needs the input to read it.
    split.contentOffset = content->value;
    split.contentSize = content->end - content->value;
    std::string& out = split.detached;
    out.reserve(HeaderSize(infoLength) + infoLength);
    AppendHeader(out, kSequence, infoLength);
    out.append(der.substr(type->start, type->size()));
    AppendHeader(out, kExplicit0, signedSize);
    AppendHeader(out, kSequence, signedLength);
    // The version and the digest algorithms, unchanged.
    out.append(der.substr(signedData->value, encapsulated->start - signedData->value));
    AppendHeader(out, kSequence, encapsulatedLength);
    out.append(der.substr(contentType->start, contentType->size()));
    // The rest of the signed data, signer infos included, goes over untouched.
    out.append(der.substr(encapsulated->end, signedData->end - encapsulated->end));
    return split;
}

}  // namespace qse
