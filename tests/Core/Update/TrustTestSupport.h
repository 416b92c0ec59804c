// What the trust tests share: root and signing key pairs made at run time, and root and keys
// documents signed by chosen keys.
#pragma once

#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Update/TrustDocuments.h"
#include "appbridge/Update/TrustStore.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace TrustTests
{
using KeyPair = Platform::CodeSigning::KeyPair;

inline std::vector<KeyPair> MakeKeys(int count)
{
    std::vector<KeyPair> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(Platform::CodeSigning::GenerateKeyPair());
    return keys;
}

inline RootDocument Root(std::int32_t version, std::int32_t threshold,
                         const std::vector<const KeyPair*>& keys,
                         std::optional<std::int64_t> expires = std::nullopt)
{
    RootDocument root;
    root.Version = version;
    root.Threshold = threshold;
    for (const KeyPair* key : keys)
        root.Keys.push_back(key->PublicKey);
    root.Expires = expires;
    return root;
}

/// A keys document trusting each key for both roles.
inline KeysDocument Keys(std::int32_t version, const std::vector<const KeyPair*>& keys,
                         std::optional<std::int64_t> expires = std::nullopt)
{
    KeysDocument document;
    document.Version = version;
    for (const KeyPair* key : keys)
        document.Keys.push_back({key->PublicKey, 3});
    document.Expires = expires;
    return document;
}

template <class Document>
std::string SignedText(const Document& document, const std::vector<const KeyPair*>& signers)
{
    SignedDocument<Document> out;
    out.Signed = document;
    out.Canonical = TrustDocuments::Canonical(document);
    for (const KeyPair* signer : signers)
        out.Signatures.push_back(TrustDocuments::Sign(out.Canonical, signer->PrivateKeyPem));
    return TrustDocuments::Encode(out);
}

template <class Document>
Platform::Bytes Signed(const Document& document, const std::vector<const KeyPair*>& signers)
{
    const std::string text = SignedText(document, signers);
    return Platform::Bytes(text.begin(), text.end());
}

/// Sets the built-in root for a test and clears it (and the clock) after.
class ScopedRoot
{
public:
    explicit ScopedRoot(const Platform::Bytes& root) { TrustStore::SetRoot(root); }
    ~ScopedRoot()
    {
        TrustStore::SetRoot(std::nullopt);
        TrustStore::SetClock({});
    }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
};
} // namespace TrustTests
