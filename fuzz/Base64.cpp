// Base64 text from outside (settings, records as JSON) and the packed value arrays built on it.
// Any text decodes to bytes or is refused with FormatError (a packed array also with the
// decompressor's IoError), never anything else; what decodes
// encodes back to the same text (white space aside, which the decoder skips, and the spare bits
// of the last group); any bytes encode
// and decode back unchanged; and a packed array read from text packs back to the same elements.
#include "appbridge/Platform/Text/Base64.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/StringUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool IsAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Platform::ByteView bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Bytes -> text -> bytes.
    const std::string encoded = Platform::Text::ToBase64(bytes);
    if (encoded.size() != (size + 2) / 3 * 4)
        Fail("encoded length is not 4 * ceil(n / 3)");
    if (Platform::Text::FromBase64(encoded) != Platform::Bytes(bytes.begin(), bytes.end()))
        Fail("bytes did not survive an encode and decode");

    // Text -> bytes -> text.
    try
    {
        const Platform::Bytes decoded = Platform::Text::FromBase64(text);
        std::string compact;
        for (char c : text)
            if (!IsAsciiSpace(c))
                compact.push_back(c);
        // The unused low bits of the last group are not checked (as the engine's decoder does
        // not check them), so the text that comes back may differ there, but nowhere else.
        const std::string again = Platform::Text::ToBase64(decoded);
        if (again.size() != compact.size() || Platform::Text::FromBase64(again) != decoded)
            Fail("decoded text does not encode back to text of the same bytes");
        const std::size_t padding = compact.size() - compact.find_last_not_of('=') - 1;
        const std::size_t exact = compact.size() - (padding == 0 ? 0 : padding + 1);
        if (compact.compare(0, exact, again, 0, exact) != 0)
            Fail("decoded text encodes back differently before its last group's spare bits");
    }
    catch (const Platform::FormatError&)
    {
    }

    // Packed arrays: Base64 of one gzip member of the element bytes.
    try
    {
        const auto elements = StringUtils::ElementsFromBase64<std::int32_t>(text);
        if (elements.has_value())
        {
            const auto again =
                StringUtils::ElementsFromBase64<std::int32_t>(StringUtils::ElementsToBase64(*elements));
            if (elements->empty() ? again.has_value() : again != elements)
                Fail("a packed array did not survive a pack and unpack");
        }
    }
    catch (const Platform::FormatError&)
    {
    }
    catch (const Platform::IoError&)
    {
        // bytes that are not one gzip member: the decompressor's own error
    }
    return 0;
}
