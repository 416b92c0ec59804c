#include "Utils/StringUtils.h"

#include "Platform/Clipboard/Clipboard.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/LowerCase.h"

std::string StringUtils::ToLowerEx(std::string_view upper)
{
    return Platform::Text::ToLowerInvariant(upper);
}

void StringUtils::CopyToClipboard(std::string_view data)
{
    Platform::Clipboard::SetText(data);
}
