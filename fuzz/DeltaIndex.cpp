// A delta index as a server may send it (once its signature holds, or not): any bytes decode to
// an index or are refused with FormatError, never anything else; what decodes encodes back to
// the same bytes, and its lookups stay inside it.
#include "appbridge/Update/DeltaIndex.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Platform::ByteView bytes(data, size);
    DeltaIndex index;
    try
    {
        index = DeltaIndex::Decode(bytes);
    }
    catch (const Platform::FormatError&)
    {
        return 0;
    }
    const Platform::Bytes again = index.Encode();
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()))
    {
        std::fprintf(stderr, "a decoded index encodes to other bytes\n");
        std::abort();
    }
    for (const DeltaIndex::FileDelta& delta : index.Files)
    {
        const auto found = index.DeltasTo(delta.To, delta.ToSize);
        if (std::find(found.begin(), found.end(), delta) == found.end())
        {
            std::fprintf(stderr, "a file delta of the index is not found by its target\n");
            std::abort();
        }
    }
    return 0;
}
