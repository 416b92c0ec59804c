// The root and keys documents of the update trust model, any bytes: each decoder either
// refuses them with a FormatError or gives a document within its bounds (versions from 1,
// a threshold from 1 to the number of root keys, distinct keys, each with a role, a floor
// below its ceiling), whose file form decodes back to the same canonical bytes and
// signatures. Counting signers never counts more than the distinct trusted keys. Nothing else
// escapes a decoder.
#include "appbridge/Update/TrustDocuments.h"

#include "appbridge/Platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

Platform::Bytes Bytes(const std::string& text)
{
    return Platform::Bytes(text.begin(), text.end());
}

template <class Document>
void CheckRoundTrip(const SignedDocument<Document>& document,
                    SignedDocument<Document> (*decode)(Platform::ByteView))
{
    const SignedDocument<Document> again = decode(Bytes(TrustDocuments::Encode(document)));
    if (again.Canonical != document.Canonical)
        Fail("a document's file form decodes to other canonical bytes");
    if (again.Signatures.size() != document.Signatures.size())
        Fail("a document's file form decodes with other signatures");
    for (std::size_t i = 0; i < again.Signatures.size(); ++i)
        if (again.Signatures[i].Key != document.Signatures[i].Key ||
            again.Signatures[i].Value != document.Signatures[i].Value)
            Fail("a document's file form decodes with other signatures");
}

template <class Keys> void CheckDistinct(const Keys& keys)
{
    std::set<Platform::TrustedCodeKeys::PublicKey> seen;
    for (const auto& key : keys)
        if (!seen.insert(key).second)
            Fail("a document lists a key twice");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Platform::ByteView input(data, size);
    try
    {
        const SignedDocument<RootDocument> root = TrustDocuments::DecodeRoot(input);
        if (size > TrustDocuments::kMaxDocumentBytes)
            Fail("a root document larger than the limit decodes");
        const RootDocument& r = root.Signed;
        if (r.Version < 1 || r.Keys.empty() || r.Keys.size() > TrustDocuments::kMaxKeys || r.Threshold < 1 ||
            static_cast<std::size_t>(r.Threshold) > r.Keys.size() || (r.Expires && *r.Expires < 0) ||
            root.Signatures.size() > TrustDocuments::kMaxSignatures)
            Fail("a root document out of its bounds decodes");
        CheckDistinct(r.Keys);
        if (TrustDocuments::CountSigners(root.Canonical, root.Signatures, r.Keys) > r.Keys.size())
            Fail("more signers counted than there are keys");
        CheckRoundTrip(root, &TrustDocuments::DecodeRoot);
    }
    catch (const Platform::FormatError&)
    {
    }
    try
    {
        const SignedDocument<KeysDocument> keys = TrustDocuments::DecodeKeys(input);
        if (size > TrustDocuments::kMaxDocumentBytes)
            Fail("a keys document larger than the limit decodes");
        const KeysDocument& k = keys.Signed;
        if (k.Version < 1 || k.Keys.size() > TrustDocuments::kMaxKeys || (k.Expires && *k.Expires < 0) ||
            k.VersionFloor.has_value() != k.VersionCeiling.has_value() ||
            (k.VersionFloor && (*k.VersionFloor < 0 || *k.VersionFloor >= *k.VersionCeiling)))
            Fail("a keys document out of its bounds decodes");
        std::vector<Platform::TrustedCodeKeys::PublicKey> listed;
        for (const TrustedSigningKey& key : k.Keys)
        {
            if (key.Roles == 0 || (key.Roles & ~3) != 0)
                Fail("a key without a known role decodes");
            listed.push_back(key.Key);
        }
        CheckDistinct(listed);
        CheckRoundTrip(keys, &TrustDocuments::DecodeKeys);
    }
    catch (const Platform::FormatError&)
    {
    }
    return 0;
}
