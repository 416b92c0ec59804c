// The update list's signature over outside bytes: a file list and a signature for it, where the
// signature is taken as given or made by editing a real one (the trusted key's signature of
// that list, a fixed list's, or an untrusted key's), so that the fuzzer works close to
// signatures that almost verify. Ed25519 signs deterministically and the envelope has one
// encoding, but the holder of the trusted key signs a list once without an expiry and once
// for each expiry it chooses: Verify accepts exactly the trusted key's signatures of the list,
// that is a signature equal to the one the trusted key makes for the list with the expiry the
// signature itself carries (none for format 1), and nothing else. Beside that, for every list:
// the trusted key's signature passes and is the documented envelope around the documented
// payload, with or without an expiry, which Expiry gives back; the fixed signature passes only
// for its own list; an untrusted signer, an unsigned envelope (even with the development switch
// for unsigned code on), a code module envelope and another envelope name never pass.
//
// Input: one byte choosing the signature (low two bits: 0 the trusted signature of the list,
// 1 the rest of the input as it is, 2 the fixed list's signature, 3 an untrusted key's
// signature of the list; the bits above, modulo 8, choose which fixed form is also tried for
// the list), two bytes (little-endian) of list length, the list, then edits of
// three bytes each: operation, position, value (0 flip bits, 1 insert, 2 erase, 3 cut there).
// Forms 6 and 7 sign the list with an expiry made of its first 8 bytes (little-endian).
#include "appbridge/Update/UpdateSignature.h"

#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <openssl/sha.h>
#include <optional>
#include <string>
#include <string_view>

using namespace Platform;

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

struct Keys
{
    CodeSigning::KeyPair Trusted = CodeSigning::GenerateKeyPair();
    CodeSigning::KeyPair Untrusted = CodeSigning::GenerateKeyPair();
    Bytes FixedList = AsBytesCopy("a fixed file list that only its own signature vouches for");
    Bytes FixedSignature;

    static Bytes AsBytesCopy(std::string_view text) { return Bytes(text.begin(), text.end()); }
};

const Keys& TheKeys()
{
    static const Keys keys = []
    {
        Keys made;
        TrustedCodeKeys::SetKeys({made.Trusted.PublicKey});
        // On, so that the refusal of unsigned envelopes is shown not to depend on it.
        TrustedCodeKeys::SetAllowUnsignedCode(true);
        made.FixedSignature = UpdateSignature::Sign(made.FixedList, made.Trusted.PrivateKeyPem);
        return made;
    }();
    return keys;
}

/// What the list's envelope carries (doc/Update.md): "ABUL", format 1, SHA-256 of the list;
/// or format 2 with the expiry after the digest, 8 bytes little-endian.
Bytes DocumentedPayload(ByteView list, std::optional<std::int64_t> expires = std::nullopt)
{
    Bytes payload = {'A', 'B', 'U', 'L', static_cast<std::uint8_t>(expires ? 2 : 1)};
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(list.data(), list.size(), digest);
    payload.insert(payload.end(), digest, digest + sizeof digest);
    for (int i = 0; expires && i < 8; ++i)
        payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*expires) >> (8 * i)));
    return payload;
}

/// An expiry from the list's first bytes (any 64-bit value: past, far future, negative).
std::int64_t ExpiryFrom(ByteView list)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8 && i < list.size(); ++i)
        value |= static_cast<std::uint64_t>(list[i]) << (8 * i);
    return static_cast<std::int64_t>(value);
}

bool Verifies(ByteView list, ByteView signature)
{
    std::string why;
    const bool accepted = UpdateSignature::Verify(list, signature, why);
    if (accepted != why.empty())
        Fail("a verdict and its reason disagree");
    return accepted;
}

/// Verify's verdict on `candidate` is the property's: it passes exactly when it is the trusted
/// key's signature of `list` for the expiry it carries (`genuine` when it carries none).
void CheckVerdict(ByteView list, const Bytes& candidate, const Bytes& genuine)
{
    const std::optional<std::int64_t> carried = UpdateSignature::Expiry(candidate);
    const bool own =
        candidate ==
        (carried ? UpdateSignature::Sign(list, TheKeys().Trusted.PrivateKeyPem, carried) : genuine);
    if (Verifies(list, candidate) != own)
        Fail(own ? "the trusted key's signature of the list is refused"
                 : "a signature other than the trusted key's of the list is accepted");
}

void ApplyEdits(Bytes& signature, const std::uint8_t* edits, std::size_t size)
{
    for (std::size_t at = 0; at + 3 <= size; at += 3)
    {
        const std::uint8_t operation = edits[at] % 4, value = edits[at + 2];
        const std::size_t position = signature.empty() ? 0 : edits[at + 1] % (signature.size() + 1);
        switch (operation)
        {
        case 0:
            if (position < signature.size())
                signature[position] ^= value;
            break;
        case 1:
            signature.insert(signature.begin() + static_cast<std::ptrdiff_t>(position), value);
            break;
        case 2:
            if (position < signature.size())
                signature.erase(signature.begin() + static_cast<std::ptrdiff_t>(position));
            break;
        default:
            signature.resize(position);
            break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Keys& keys = TheKeys();
    if (size < 3)
        return 0;
    const std::uint8_t choice = data[0] & 3;
    const std::size_t listSize = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    const ByteView list(data + 3, listSize);
    const std::uint8_t* rest = data + 3 + listSize;
    const std::size_t restSize = size - 3 - listSize;

    const Bytes genuine = UpdateSignature::Sign(list, keys.Trusted.PrivateKeyPem);
    if (!Verifies(list, genuine))
        Fail("the trusted key's signature of a list is refused");

    Bytes candidate;
    switch (choice)
    {
    case 0:
        candidate = genuine;
        break;
    case 1:
        candidate.assign(rest, rest + restSize);
        break;
    case 2:
        candidate = keys.FixedSignature;
        break;
    default:
        candidate = UpdateSignature::Sign(list, keys.Untrusted.PrivateKeyPem);
        break;
    }
    if (choice != 1)
        ApplyEdits(candidate, rest, restSize);
    CheckVerdict(list, candidate, genuine);

    // One of the fixed forms for this list (signing is slow: one a run, chosen by the input).
    const Bytes payload = DocumentedPayload(list);
    switch ((data[0] >> 2) % 8)
    {
    case 0:
        if (Verifies(list, keys.FixedSignature) !=
            (listSize == keys.FixedList.size() &&
             std::equal(list.begin(), list.end(), keys.FixedList.begin())))
            Fail("the fixed list's signature is judged wrongly for another list");
        break;
    case 1:
        if (genuine != CodeSigning::Sign(CodeImageFormat::ImageKind::Metadata, UpdateSignature::kEnvelopeName,
                                         payload, keys.Trusted.PrivateKeyPem))
            Fail("the signature is not the documented envelope around the documented payload");
        break;
    case 2:
        if (Verifies(list, UpdateSignature::Sign(list, keys.Untrusted.PrivateKeyPem)))
            Fail("an untrusted key's signature is accepted");
        break;
    case 3:
        if (Verifies(list, CodeSigning::MakeUnsigned(CodeImageFormat::ImageKind::Metadata,
                                                     UpdateSignature::kEnvelopeName, payload)))
            Fail("an unsigned envelope is accepted");
        break;
    case 4:
        if (Verifies(list,
                     CodeSigning::Sign(CodeImageFormat::ImageKind::HotModule, UpdateSignature::kEnvelopeName,
                                       payload, keys.Trusted.PrivateKeyPem)))
            Fail("a code module envelope is accepted as a list signature");
        break;
    case 5:
        if (Verifies(list, CodeSigning::Sign(CodeImageFormat::ImageKind::Metadata, "filelist2", payload,
                                             keys.Trusted.PrivateKeyPem)))
            Fail("an envelope of another name is accepted as a list signature");
        break;
    case 6:
    {
        // An expiring signature: another one the key holder can make, which passes too (an
        // expiry is the trust store's to judge, not Verify's) and says when it expires.
        const std::int64_t expires = ExpiryFrom(list);
        const Bytes expiring = UpdateSignature::Sign(list, keys.Trusted.PrivateKeyPem, expires);
        if (!Verifies(list, expiring))
            Fail("the trusted key's expiring signature of a list is refused");
        if (UpdateSignature::Expiry(expiring) != expires || UpdateSignature::Expiry(genuine))
            Fail("a signature does not give back the expiry it was made with");
        if (expiring != CodeSigning::Sign(CodeImageFormat::ImageKind::Metadata,
                                          UpdateSignature::kEnvelopeName, DocumentedPayload(list, expires),
                                          keys.Trusted.PrivateKeyPem))
            Fail("the expiring signature is not the documented envelope around the documented payload");
        break;
    }
    default:
    {
        // An expiring signature edited: an edit of its expiry is no other valid signature.
        Bytes expiring = UpdateSignature::Sign(list, keys.Trusted.PrivateKeyPem, ExpiryFrom(list));
        ApplyEdits(expiring, rest, restSize);
        CheckVerdict(list, expiring, genuine);
        break;
    }
    }
    return 0;
}
