// A text asset (UTF-8 text, such as a string table) and a binary asset (bytes the game reads
// itself). Both keep their bytes as they were packed.
// Thread rules of Asset.
#pragma once

#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API TextAsset final : public Asset
{
public:
    explicit TextAsset(std::string text) : m_Text(std::move(text)) {}
    /// The text (empty once destroyed).
    std::string_view Text() const noexcept { return m_Text; }

private:
    void FreeData() noexcept override { std::string().swap(m_Text); }
    std::string m_Text;
};

class APPBRIDGE_PLATFORM_API BinaryAsset final : public Asset
{
public:
    explicit BinaryAsset(Bytes bytes) : m_Bytes(std::move(bytes)) {}
    /// The bytes (empty once destroyed).
    ByteView Data() const noexcept { return m_Bytes; }

private:
    void FreeData() noexcept override { Bytes().swap(m_Bytes); }
    Bytes m_Bytes;
};
} // namespace Platform
