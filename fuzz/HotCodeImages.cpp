// The hot code image readers over outside bytes: the signed envelope (read before any
// signature is checked), the metadata image and the module record. Each either accepts or
// raises HotCodeError, never anything else; an accepted envelope is exactly what the signing
// side writes for its fields, and its views lie inside the input.
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/HotUpdate/ModuleRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Platform;

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

template <class Read> void ExpectOnlyHotCodeError(Read read)
{
    try
    {
        read();
    }
    catch (const HotCodeError&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView bytes(data, size);
    ExpectOnlyHotCodeError(
        [&]
        {
            const CodeImage image = ReadCodeImage(bytes);
            if (image.Payload.data() < data || image.Payload.data() + image.Payload.size() > data + size)
                Fail("the payload view lies outside the input");
            Bytes again = EncodeCodeImageHead(image.Kind, image.Scheme, image.Name, image.Payload);
            if (image.Signer)
            {
                again.insert(again.end(), image.Signer->begin(), image.Signer->end());
                again.insert(again.end(), image.Signature.begin(), image.Signature.end());
            }
            if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
                Fail("an accepted envelope does not encode back to its bytes");
        });
    ExpectOnlyHotCodeError(
        [&]
        {
            const MetadataImage image = MetadataImage::Decode(bytes);
            const Bytes again = image.Encode();
            if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
                Fail("an accepted metadata image does not encode back to its bytes");
        });
    ExpectOnlyHotCodeError(
        [&]
        {
            const ModuleRecord record = ReadModuleRecord(bytes);
            if (!IsValidModuleName(record.Name))
                Fail("an accepted record has an invalid name");
        });
    return 0;
}
