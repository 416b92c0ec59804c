#include "appbridge/Utils/StringUtils.h"

#include "appbridge/Platform/Clipboard/Clipboard.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Text/Base64.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Utils/CompressionUtils.h"

std::string StringUtils::ToLowerEx(std::string_view upper)
{
    // Only a null data pointer is refused; the view of an empty literal has one that is not null
    // and passes.
    if (upper.data() == nullptr)
        throw Platform::NullArgumentError("Value cannot be null. (Parameter 'upper')");
    return Platform::Text::ToLowerInvariant(upper);
}

void StringUtils::CopyToClipboard(std::string_view data)
{
    Platform::Clipboard::SetText(data);
}

std::string StringUtils::BytesToGZipBase64(Platform::ByteView bytes)
{
    if (bytes.empty())
        return {};
    return Platform::Text::ToBase64(CompressionUtils::GZipCompressData(bytes));
}

Platform::Bytes StringUtils::GZipBase64ToBytes(std::string_view base64)
{
    const Platform::Bytes compressed = Platform::Text::FromBase64(base64);
    return CompressionUtils::GZipDecompressData(compressed, 0, 0);
}
