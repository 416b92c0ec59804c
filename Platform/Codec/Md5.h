// MD5 digests (RFC 1321) of byte arrays and streams read piece by piece.
// Not thread-safe per object: one thread at a time feeds a digest; Of() may run on any thread.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <array>
#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Md5
{
public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(ByteView bytes);
    /// The digest of everything fed so far; the object starts afresh afterwards.
    Digest Final();

    /// The digest of `bytes`.
    static Digest Of(ByteView bytes);

private:
    void* m_Context; // EVP_MD_CTX, kept opaque so that no OpenSSL header leaks out
};
} // namespace Platform
