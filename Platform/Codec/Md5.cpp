#include "appbridge/Platform/Codec/Md5.h"

#include "appbridge/Platform/Errors.h"

#include <openssl/evp.h>

namespace Platform
{
namespace
{
EVP_MD_CTX* Context(void* context)
{
    return static_cast<EVP_MD_CTX*>(context);
}

// The implementation fetched once. Given EVP_md5(), OpenSSL 3 looks the implementation up again
// at every digest, under a lock that every thread shares: many small digests on several
// threads (a packer's, a verifier's) then wait on each other far longer than they hash. Kept
// for the process's life, so that no digest can outlive it.
const EVP_MD* Method()
{
    static const EVP_MD* const method = []() -> const EVP_MD*
    {
        if (EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr))
            return fetched;
        return EVP_md5();
    }();
    return method;
}

void Begin(EVP_MD_CTX* context)
{
    if (EVP_DigestInit_ex(context, Method(), nullptr) != 1)
    {
        throw CryptoError("MD5: cannot start the digest");
    }
}
} // namespace

Md5::Md5() : m_Context(EVP_MD_CTX_new())
{
    if (m_Context == nullptr)
    {
        throw CryptoError("MD5: cannot create the digest context");
    }
    try
    {
        Begin(Context(m_Context));
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so the context must
        // be freed here.
        EVP_MD_CTX_free(Context(m_Context));
        throw;
    }
}

Md5::~Md5()
{
    EVP_MD_CTX_free(Context(m_Context));
}

void Md5::Update(ByteView bytes)
{
    if (!bytes.empty() && EVP_DigestUpdate(Context(m_Context), bytes.data(), bytes.size()) != 1)
    {
        throw CryptoError("MD5: digest update failed");
    }
}

Md5::Digest Md5::Final()
{
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(Context(m_Context), digest.data(), &length) != 1 || length != digest.size())
    {
        throw CryptoError("MD5: digest final failed");
    }
    // A finalised context takes no more data until it is started again.
    Begin(Context(m_Context));
    return digest;
}

Md5::Digest Md5::Of(ByteView bytes)
{
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Method(), nullptr) != 1)
    {
        throw CryptoError("MD5: digest failed");
    }
    return digest;
}
} // namespace Platform
