/*
 * Works on its own copy, so the viewed text stays unchanged: "UI\Main.PNG" gives "ui/main.png".
 */
#include "ResourcePath.h"

#include "appbridge/Utils/StringUtils.h"

#include <algorithm>

namespace ResourcePath
{
std::string LoaderForm(std::string_view path)
{
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return StringUtils::ToLowerEx(slashed);
}
} // namespace ResourcePath
