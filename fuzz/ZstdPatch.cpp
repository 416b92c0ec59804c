// A downloaded delta, any bytes, applied to a fixed base: it makes a target of exactly the size
// asked for or is refused with FormatError, never anything else, and never writes beyond the
// output it was given. The first byte picks the target size, the rest is the delta.
#include "appbridge/Platform/Codec/ZstdPatch.h"

#include "appbridge/Platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::vector<std::uint8_t> base = []
    {
        std::vector<std::uint8_t> bytes(4096);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
        return bytes;
    }();
    const std::size_t targetSize = static_cast<std::size_t>(data[0]) * 64;
    try
    {
        Platform::ZstdPatch::Apply(base, Platform::ByteView(data + 1, size - 1), targetSize);
    }
    catch (const Platform::FormatError&)
    {
    }
    return 0;
}
