// Reading a loader kind's init arguments: each kind knows the entries it was given, so an
// entry that is missing or of another type falls back to the kind's default.
// Threads: any (plain functions).
#pragma once

#include "appbridge/Loader/ILoader.h"

#include <any>
#include <cstddef>

namespace LoaderArguments
{
template <class T> T Get(const LoaderArgs& args, std::size_t index, T fallback)
{
    if (index < args.size())
        if (const T* value = std::any_cast<T>(&args[index]))
            return *value;
    return fallback;
}
} // namespace LoaderArguments
