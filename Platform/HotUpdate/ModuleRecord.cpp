#include "appbridge/Platform/HotUpdate/ModuleRecord.h"

#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"

#include <cstring>
#include <elf.h>

namespace Platform
{
using namespace CodeImageFormat;

namespace
{
#if defined(__x86_64__)
constexpr Elf64_Half kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kThisMachine = EM_AARCH64;
#else
#error "hot code modules are supported on x86-64 and arm64"
#endif

[[noreturn]] void Refuse(const std::string& what)
{
    throw HotCodeError(HotCodeResult::BAD_IMAGE, "Hot code module refused: " + what + ".");
}

// Copies instead of casting a pointer, since a file offset need not be aligned for T. The offset
// is compared first so that the subtraction cannot wrap: in a 100-byte file, a 56-byte program
// header at offset 90 has 10 bytes left and is refused.
template <class T> T ReadAt(ByteView bytes, std::uint64_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        Refuse("its ELF headers lie outside the file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Rounds up to a multiple of the alignment, which must not be zero: 22 with alignment 4 gives 24,
// and 24 stays 24.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Reads the record's fields in order; every read is bounds-checked.
class RecordReader
{
public:
    explicit RecordReader(ByteView bytes) : m_Bytes(bytes) {}

    std::uint8_t Byte() { return Take(1)[0]; }
    std::uint16_t UInt16()
    {
        ByteView b = Take(2);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::string Name()
    {
        ByteView b = Take(Byte());
        std::string name(b.begin(), b.end());
        if (!IsValidModuleName(name))
            Refuse("its record holds an invalid module name");
        return name;
    }
    InterfaceDigest Digest()
    {
        InterfaceDigest digest{};
        ByteView b = Take(digest.size());
        std::memcpy(digest.data(), b.data(), digest.size());
        return digest;
    }
    bool AtEnd() const { return m_Offset == m_Bytes.size(); }

private:
    // m_Offset does not pass the end of the bytes, so the subtraction cannot wrap.
    ByteView Take(std::size_t size)
    {
        if (m_Bytes.size() - m_Offset < size)
            Refuse("its record is truncated");
        ByteView b = m_Bytes.subspan(m_Offset, size);
        m_Offset += size;
        return b;
    }

    ByteView m_Bytes;
    std::size_t m_Offset = 0;
};

ModuleRecord DecodeRecord(ByteView description)
{
    RecordReader reader(description);
    if (std::uint16_t version = reader.UInt16(); version != kModuleRecordVersion)
        Refuse("its record version " + std::to_string(version) + " is not supported");
    ModuleRecord record;
    record.EntryPointVersion = reader.UInt16();
    record.Name = reader.Name();
    const std::size_t count = reader.Byte();
    for (std::size_t i = 0; i < count; ++i)
    {
        ResidentDependency dependency;
        dependency.Name = reader.Name();
        dependency.Digest = reader.Digest();
        record.Dependencies.push_back(std::move(dependency));
    }
    if (!reader.AtEnd())
        Refuse("its record has trailing bytes");
    return record;
}

// The description of the first module-record note in the segment, if there is one.
std::optional<ByteView> FindRecordNote(ByteView notes, std::uint64_t alignment)
{
    // With 4-byte alignment, a note at offset 0 with a 10-byte name and a 50-byte description has
    // its name at 12, its description at 24 and its successor at 76.
    std::uint64_t offset = 0;
    while (notes.size() - offset >= sizeof(Elf64_Nhdr))
    {
        const auto note = ReadAt<Elf64_Nhdr>(notes, offset);
        const std::uint64_t nameOffset = offset + sizeof(Elf64_Nhdr);
        const std::uint64_t descOffset = AlignUp(nameOffset + note.n_namesz, alignment);
        const std::uint64_t next = AlignUp(descOffset + note.n_descsz, alignment);
        if (descOffset > notes.size() || note.n_descsz > notes.size() - descOffset)
            Refuse("a note runs past its segment");
        // The note's name size counts the terminating zero, so the owner is compared without it
        // and the zero is checked separately.
        if (note.n_type == kNoteTypeModuleRecord && note.n_namesz == kNoteOwner.size() + 1 &&
            std::memcmp(notes.data() + nameOffset, kNoteOwner.data(), kNoteOwner.size()) == 0 &&
            notes[nameOffset + kNoteOwner.size()] == 0)
            return notes.subspan(descOffset, note.n_descsz);
        // Padding after the last note may be absent, which ends the search rather than refusing
        // the file.
        if (next <= offset || next > notes.size())
            break;
        offset = next;
    }
    return std::nullopt;
}
} // namespace

ModuleRecord ReadModuleRecord(ByteView elf)
{
    const auto header = ReadAt<Elf64_Ehdr>(elf, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB)
        Refuse("it is not a 64-bit little-endian ELF file");
    if (header.e_type != ET_DYN)
        Refuse("it is not a shared object");
    if (header.e_machine != kThisMachine)
        Refuse("it is built for another machine");
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        Refuse("its program headers have an unexpected size");
    for (std::uint64_t i = 0; i < header.e_phnum; ++i)
    {
        const auto segment = ReadAt<Elf64_Phdr>(elf, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type != PT_NOTE)
            continue;
        if (segment.p_offset > elf.size() || segment.p_filesz > elf.size() - segment.p_offset)
            Refuse("a note segment lies outside the file");
        // Values other than 8 are read as 4, so a p_align of 0 cannot reach the division in
        // AlignUp.
        const std::uint64_t alignment = segment.p_align == 8 ? 8 : 4;
        // The first record found is decoded; a segment without one leads on to the next.
        if (auto description = FindRecordNote(elf.subspan(segment.p_offset, segment.p_filesz), alignment))
            return DecodeRecord(*description);
    }
    Refuse("it carries no module record (was it built as a hot code module?)");
}
} // namespace Platform
