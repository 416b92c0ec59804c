#include "appbridge/Platform/HotUpdate/HotCodeResult.h"

namespace Platform
{
const char* ToString(HotCodeResult code) noexcept
{
    switch (code)
    {
    case HotCodeResult::OK:
        return "OK";
    case HotCodeResult::BAD_IMAGE:
        return "BAD_IMAGE";
    case HotCodeResult::NOT_IMPLEMENT:
        return "NOT_IMPLEMENT";
    case HotCodeResult::AOT_ASSEMBLY_NOT_FIND:
        return "AOT_ASSEMBLY_NOT_FIND";
    case HotCodeResult::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY:
        return "HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY";
    case HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED:
        return "HOMOLOGOUS_ASSEMBLY_HAS_LOADED";
    case HotCodeResult::INVALID_HOMOLOGOUS_MODE:
        return "INVALID_HOMOLOGOUS_MODE";
    case HotCodeResult::PDB_BAD_FILE:
        return "PDB_BAD_FILE";
    }
    // A value cast from outside 0 to 7, such as 8, matches no case and ends here.
    return "UNKNOWN";
}
} // namespace Platform
