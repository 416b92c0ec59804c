#include "appbridge/Utils/EncryptionUtils.h"

#include "appbridge/Platform/Codec/AesCbc.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"

namespace
{
Platform::ByteView FromOffset(Platform::ByteView data, std::int32_t offset, const char* operation)
{
    // An offset equal to the size passes and gives an empty view: for 16 bytes, 16 is accepted,
    // while 17 and -1 throw.
    if (offset < 0 || static_cast<std::size_t>(offset) > data.size())
    {
        throw Platform::ArgumentOutOfRangeError(Platform::Format(
            "EncryptionUtils.{0}: offset {1} lies outside the {2} bytes", operation, offset, data.size()));
    }
    return data.subspan(static_cast<std::size_t>(offset));
}
} // namespace

Platform::Bytes EncryptionUtils::AESEncryptData(Platform::ByteView data, Platform::ByteView key,
                                                Platform::ByteView iv, std::int32_t offset)
{
    return Platform::AesCbc::Encrypt(FromOffset(data, offset, "AESEncryptData"), key, iv);
}

Platform::Bytes EncryptionUtils::AESDecryptData(Platform::ByteView encryptedData, Platform::ByteView key,
                                                Platform::ByteView iv, std::int32_t offset)
{
    return Platform::AesCbc::Decrypt(FromOffset(encryptedData, offset, "AESDecryptData"), key, iv);
}
