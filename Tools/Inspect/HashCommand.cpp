#include "Commands.h"

#include "Utils/StringHash.h"

#include <cstdio>

namespace Inspect
{
int RunHash(Arguments args)
{
    if (args.empty())
        return UsageError("hash", "no text given");
    for (const auto& text : args)
    {
        const std::string name = StringHash::HashedFileName(text);
        std::printf("%s\t%d\n", name.c_str(), StringHash::Compute(text));
    }
    return 0;
}
} // namespace Inspect
