// Rewrites what an entry of a zip archive claims (its CRC, its sizes, its name), in the central directory
// and in the entry's local header alike, to make the corrupt archives that readers must refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZipEntryPatching
{
struct Claims
{
    std::optional<std::uint32_t> Crc = std::nullopt;
    std::optional<std::uint32_t> CompressedSize = std::nullopt;
    std::optional<std::uint32_t> Size = std::nullopt;
    /// A new name of the same length, so that an archive can hold two entries of one name.
    std::optional<std::string> Name = std::nullopt;
};

inline std::uint32_t Read32(const std::vector<char>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

inline void Write32(std::vector<char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

/// Patches the entry `name` of the archive at `path` in place.
inline void Patch(const std::filesystem::path& path, const std::string& name, const Claims& claims)
{
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bool found = false;
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at)
    {
        if (Read32(bytes, at) != 0x02014b50u)
            continue;
        const std::size_t nameLength =
            static_cast<std::uint8_t>(bytes[at + 28]) | static_cast<std::uint8_t>(bytes[at + 29]) << 8;
        if (std::string(bytes.data() + at + 46, nameLength) != name)
            continue;
        const std::size_t local = Read32(bytes, at + 42);
        // Central header fields at 16 (CRC), 20, 24; local header fields at 14, 18, 22.
        for (const auto& [base, offset] : {std::pair<std::size_t, std::size_t>{at, 16}, {local, 14}})
        {
            if (claims.Crc)
                Write32(bytes, base + offset, *claims.Crc);
            if (claims.CompressedSize)
                Write32(bytes, base + offset + 4, *claims.CompressedSize);
            if (claims.Size)
                Write32(bytes, base + offset + 8, *claims.Size);
        }
        if (claims.Name)
        {
            if (claims.Name->size() != nameLength)
                throw std::runtime_error("a new entry name must keep the length of the old");
            claims.Name->copy(bytes.data() + at + 46, nameLength);
            claims.Name->copy(bytes.data() + local + 30, nameLength);
        }
        found = true;
    }
    if (!found)
        throw std::runtime_error("no entry '" + name + "' in " + path.string());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
} // namespace ZipEntryPatching
