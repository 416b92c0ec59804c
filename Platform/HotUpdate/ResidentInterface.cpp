#include "appbridge/Platform/HotUpdate/ResidentInterface.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <openssl/sha.h>
#include <vector>

namespace Platform
{
namespace
{
class ElfFile
{
public:
    explicit ElfFile(const std::string& path) : m_Path(path), m_Stream(path, std::ios::binary)
    {
        if (!m_Stream)
            throw IoError("Could not open the library '" + path + "'.");
    }

    // Copies raw file bytes over a T, so T must be a plain struct with the file's exact layout,
    // such as the Elf64 types.
    template <class T> T ReadAt(std::uint64_t offset)
    {
        T value{};
        ReadInto(offset, &value, sizeof value);
        return value;
    }

    std::vector<char> ReadBytes(std::uint64_t offset, std::uint64_t size)
    {
        // The size comes from the file itself, so it is capped at 1 GiB before memory is allocated
        // for it.
        if (size > (std::uint64_t{1} << 30))
            Fail("a section is too large");
        std::vector<char> bytes(size);
        ReadInto(offset, bytes.data(), size);
        return bytes;
    }

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw FormatError("The library '" + m_Path + "' cannot be read as an ELF shared library: " + what +
                          ".");
    }

private:
    void ReadInto(std::uint64_t offset, void* target, std::uint64_t size)
    {
        m_Stream.seekg(static_cast<std::streamoff>(offset));
        m_Stream.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
        // A seek past the end may succeed, so the byte count is checked as well as the stream
        // state.
        if (!m_Stream || static_cast<std::uint64_t>(m_Stream.gcount()) != size)
            Fail("it ends early");
    }

    std::string m_Path;
    std::ifstream m_Stream;
};

bool IsDataSymbol(unsigned type)
{
    return type == STT_OBJECT || type == STT_TLS || type == STT_COMMON;
}

// Example: "/app/libGame.so.1" gives "libGame.so.1", then "libGame", then "Game". A bare "lib.so"
// stays "lib", because the prefix is removed only when something follows it.
std::string ModuleNameOf(std::string_view path)
{
    std::string name = std::filesystem::path(path).filename().string();
    if (const std::size_t so = name.find(".so"); so != std::string::npos)
        name.erase(so);
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0)
        name.erase(0, 3);
    return name;
}
} // namespace

std::string ResidentInterface::Listing(const std::string& libraryPath)
{
    ElfFile file(libraryPath);
    const auto header = file.ReadAt<Elf64_Ehdr>(0);
    // This check must precede any use of the other header fields, whose width and byte order
    // depend on it.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB)
        file.Fail("it is no 64-bit little-endian ELF file");
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0)
        file.Fail("it has no section headers");

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i] = file.ReadAt<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
    auto dynsym = std::find_if(sections.begin(), sections.end(),
                               [](const Elf64_Shdr& section) { return section.sh_type == SHT_DYNSYM; });
    if (dynsym == sections.end() || dynsym->sh_entsize != sizeof(Elf64_Sym) ||
        dynsym->sh_link >= sections.size())
        file.Fail("it has no dynamic symbol table");
    // For a dynamic symbol table, sh_link is the index of the section holding its names; it was
    // checked against the section count above.
    const Elf64_Shdr& strtab = sections[dynsym->sh_link];
    const std::vector<char> names = file.ReadBytes(strtab.sh_offset, strtab.sh_size);
    const std::vector<char> symbolBytes = file.ReadBytes(dynsym->sh_offset, dynsym->sh_size);

    std::vector<std::string> lines;
    const std::size_t count = symbolBytes.size() / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk starts at 1.
    for (std::size_t i = 1; i < count; ++i)
    {
        Elf64_Sym symbol;
        std::memcpy(&symbol, symbolBytes.data() + i * sizeof(Elf64_Sym), sizeof symbol);
        // Undefined symbols are imports from other libraries and not part of what this one offers.
        if (symbol.st_shndx == SHN_UNDEF)
            continue;
        if (symbol.st_name >= names.size())
            file.Fail("a symbol name lies outside the string table");
        const char* begin = names.data() + symbol.st_name;
        // The search is bounded by the rest of the table, so a last name without a NUL is reported
        // rather than read past the end.
        const char* end = static_cast<const char*>(std::memchr(begin, '\0', names.size() - symbol.st_name));
        if (!end)
            file.Fail("a symbol name is not terminated");
        std::string line(begin, end);
        // A 24-byte object "Foo" becomes "Foo 24", a function "Bar" becomes "Bar -". A function's
        // size changes with its body, so including it would alter the digest without an interface
        // change.
        line += IsDataSymbol(ELF64_ST_TYPE(symbol.st_info)) ? " " + std::to_string(symbol.st_size)
                                                            : std::string(" -");
        line += '\n';
        lines.push_back(std::move(line));
    }
    // Table order is up to the linker; sorting makes the digest independent of it.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines)
        listing += line;
    return listing;
}

InterfaceDigest ResidentInterface::Digest(const std::string& libraryPath)
{
    const std::string listing = Listing(libraryPath);
    InterfaceDigest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(listing.data()), listing.size(), digest.data());
    return digest;
}

std::optional<std::string> ResidentInterface::FindLoadedLibrary(std::string_view moduleName)
{
    struct Search
    {
        std::string_view Name;
        std::optional<std::string> Found;
    } search{moduleName, std::nullopt};
    // The callback is a plain C function pointer and cannot capture, so the name and result travel
    // through `search`. Returning 1 stops the walk at the first match; entries with an empty name
    // are skipped.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data)
        {
            auto& search = *static_cast<Search*>(data);
            if (info->dlpi_name && *info->dlpi_name && ModuleNameOf(info->dlpi_name) == search.Name)
            {
                search.Found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.Found;
}

std::string ResidentInterface::ToHex(const InterfaceDigest& digest)
{
    return TrustedCodeKeys::ToHex(digest);
}

InterfaceDigest ResidentInterface::ParseHex(std::string_view hex)
{
    return TrustedCodeKeys::ParseHex(hex); // the same 32-byte hexadecimal form
}
} // namespace Platform
