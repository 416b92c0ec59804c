// The stored forms of textures, texts and binary data on their own, as a bundle entry's decoded
// bytes. A texture is accepted exactly when its 12-byte header (width, height, pixel format 1,
// little-endian) is one the format allows (1 to 16384 pixels a side) and the pixels after it
// fill width x height x 4 bytes; what is accepted has the header's sizes and the bytes as
// pixels, and encodes back to the very input. Texts and binary data are always accepted and
// keep their bytes as they are. Only FormatError refuses; a destroyed asset holds nothing.
//
// Input: one byte choosing the type (0 texture, 1 text, 2 binary; taken modulo 3), then the
// stored bytes.
#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Platform;
using BundleFormat::AssetType;

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::uint32_t ReadLe32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

/// Whether the bytes are a texture the format allows, judged from the layout alone.
bool IsValidTexture(ByteView bytes)
{
    if (bytes.size() < 12)
        return false;
    const std::uint64_t width = ReadLe32(bytes.data()), height = ReadLe32(bytes.data() + 4);
    return ReadLe32(bytes.data() + 8) == 1 && width >= 1 && width <= 16384 && height >= 1 &&
           height <= 16384 && bytes.size() - 12 == width * height * 4;
}

bool Same(ByteView a, ByteView b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void CheckTexture(ByteView stored)
{
    std::shared_ptr<Asset> asset;
    try
    {
        asset = AssetEncoding::Decode(AssetType::Texture, Bytes(stored.begin(), stored.end()), "t");
    }
    catch (const FormatError&)
    {
        if (IsValidTexture(stored))
            Fail("a valid texture is refused");
        return;
    }
    if (!IsValidTexture(stored))
        Fail("an invalid texture is accepted");
    const auto texture = std::dynamic_pointer_cast<Texture>(asset);
    if (!texture || texture->Name() != "t")
        Fail("a texture decodes to another asset or name");
    if (static_cast<std::uint32_t>(texture->Width()) != ReadLe32(stored.data()) ||
        static_cast<std::uint32_t>(texture->Height()) != ReadLe32(stored.data() + 4))
        Fail("a texture's sizes are not its header's");
    if (!Same(texture->Rgba(), stored.subspan(12)))
        Fail("a texture's pixels are not the bytes after its header");
    if (!Same(AssetEncoding::EncodeTexture(texture->Width(), texture->Height(), texture->Rgba()), stored))
        Fail("a texture does not encode back to its stored bytes");
    DestroyAsset(texture);
    if (!texture->IsDestroyed() || !texture->Rgba().empty())
        Fail("a destroyed texture keeps its pixels");
}

void CheckTextOrBinary(AssetType type, ByteView stored)
{
    // Nothing may refuse these: an exception escapes and is the finding.
    const std::shared_ptr<Asset> asset =
        AssetEncoding::Decode(type, Bytes(stored.begin(), stored.end()), "b");
    if (asset->Name() != "b")
        Fail("an asset decodes to another name");
    if (type == AssetType::Text)
    {
        const auto text = std::dynamic_pointer_cast<TextAsset>(asset);
        if (!text || !Same(AsBytes(text->Text()), stored))
            Fail("a text asset does not keep its bytes");
        DestroyAsset(text);
        if (!text->Text().empty())
            Fail("a destroyed text keeps its bytes");
        return;
    }
    const auto binary = std::dynamic_pointer_cast<BinaryAsset>(asset);
    if (!binary || !Same(binary->Data(), stored))
        Fail("a binary asset does not keep its bytes");
    DestroyAsset(binary);
    if (!binary->Data().empty())
        Fail("a destroyed binary asset keeps its bytes");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const ByteView stored(data + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
        CheckTexture(stored);
        break;
    case 1:
        CheckTextOrBinary(AssetType::Text, stored);
        break;
    default:
        CheckTextOrBinary(AssetType::Binary, stored);
        break;
    }
    return 0;
}
