// The system clipboard. The desktop host keeps the text inside the process (a stand-in for
// the device clipboard, so that tests and headless runs see what was copied).
// Thread-safe: any thread may set or read the text.
#pragma once

#include "appbridge/Platform/Export.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Clipboard
{
public:
    Clipboard() = delete;

    static void SetText(std::string_view text);
    static std::string GetText();
};
} // namespace Platform
