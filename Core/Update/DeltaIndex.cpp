/*
 * Turns a delta index into its binary form and back, and looks up the deltas that lead to a file
 * or away from a list. Encode and Decode go through the fields in the same order with IndexWriter
 * and IndexReader, so a change to one needs the same change in the other and in the record sizes
 * below. One ordering, ByTargetAndBase, ties the parts together: Encode sorts by it, Decode
 * insists on it, and DeltasTo relies on it for its binary search.
 */
#include "appbridge/Update/DeltaIndex.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/FileUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace
{
constexpr std::array<std::uint8_t, 4> kIndexMagic = {'A', 'B', 'D', 'X'};
constexpr std::uint8_t kIndexFormat = 1;
// Magic, format, version, list size and list MD5: 33 bytes. The two counts are not included;
// reading them is checked by IndexReader.
constexpr std::size_t kIndexHeaderBytes = 4 + 1 + 4 + 8 + 16;
constexpr std::size_t kListDeltaBytes = 16 + 8 + 16;
// The record sizes, 40 bytes for a list delta and 64 for a file delta, must match what Encode
// writes, since Decode bounds its counts with them.
constexpr std::size_t kFileDeltaBytes = 16 + 16 + 8 + 8 + 16;

std::string IndexHex(const DeltaIndex::Digest& digest)
{
    return FileUtils::Md5BytesToString(digest);
}

bool ByTargetAndBase(const DeltaIndex::FileDelta& a, const DeltaIndex::FileDelta& b)
{
    // The target comes first, so that all deltas to one target lie side by side whatever their
    // base.
    return std::tie(a.To, a.ToSize, a.From) < std::tie(b.To, b.ToSize, b.From);
}

class IndexWriter
{
public:
    void Raw(std::span<const std::uint8_t> bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
    }
    template <typename T> void Number(T value)
    {
        // Lowest byte first whatever the machine's own byte order: the 32-bit value 0x01020304 is
        // written as 04 03 02 01. A negative number is written as its two's complement.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_Bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
    Platform::Bytes Take() { return std::move(m_Bytes); }

private:
    Platform::Bytes m_Bytes;
};

class IndexReader
{
public:
    explicit IndexReader(Platform::ByteView bytes) : m_Bytes(bytes) {}
    Platform::ByteView Raw(std::size_t size)
    {
        // Compared with the bytes left rather than by adding to m_Pos, so a huge size cannot
        // overflow the sum.
        if (Left() < size)
            throw Platform::FormatError("the delta index is cut short");
        const auto piece = m_Bytes.subspan(m_Pos, size);
        m_Pos += size;
        return piece;
    }
    template <typename T> T Number()
    {
        const auto piece = Raw(sizeof(T));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<std::uint64_t>(piece[i]) << (8 * i);
        return static_cast<T>(value);
    }
    DeltaIndex::Digest Digest()
    {
        DeltaIndex::Digest digest{};
        const auto piece = Raw(digest.size());
        std::copy(piece.begin(), piece.end(), digest.begin());
        return digest;
    }
    std::size_t Left() const { return m_Bytes.size() - m_Pos; }

private:
    Platform::ByteView m_Bytes;
    std::size_t m_Pos = 0;
};
} // namespace

std::string DeltaIndex::FileDeltaName(const Digest& from, const Digest& to)
{
    return IndexHex(from) + "-" + IndexHex(to) + ".zd";
}

std::string DeltaIndex::ListDeltaName(std::string_view listName, const Digest& fromPayload)
{
    return std::string(listName) + "." + IndexHex(fromPayload) + ".zd";
}

Platform::Bytes DeltaIndex::Encode() const
{
    // Sorted in a copy, as Encode is const; a caller's unsorted Files stays unsorted. Lists are
    // written in the order they have.
    std::vector<FileDelta> files = Files;
    std::sort(files.begin(), files.end(), ByTargetAndBase);
    IndexWriter out;
    out.Raw(kIndexMagic);
    out.Number(kIndexFormat);
    out.Number(Version);
    out.Number(ListSize);
    out.Raw(ListMd5);
    out.Number(static_cast<std::uint32_t>(Lists.size()));
    for (const ListDelta& list : Lists)
    {
        out.Raw(list.FromPayload);
        out.Number(list.Size);
        out.Raw(list.Md5);
    }
    out.Number(static_cast<std::uint32_t>(files.size()));
    for (const FileDelta& file : files)
    {
        out.Raw(file.From);
        out.Raw(file.To);
        out.Number(file.ToSize);
        out.Number(file.Size);
        out.Raw(file.Md5);
    }
    return out.Take();
}

DeltaIndex DeltaIndex::Decode(Platform::ByteView bytes)
{
    if (bytes.size() > kMaxBytes)
        throw Platform::FormatError("the delta index is larger than " + std::to_string(kMaxBytes) + " bytes");
    // The size test comes first, so that the comparison has four bytes to read.
    if (bytes.size() < kIndexHeaderBytes ||
        !std::equal(kIndexMagic.begin(), kIndexMagic.end(), bytes.begin()))
        throw Platform::FormatError("not a delta index");
    IndexReader in(bytes);
    in.Raw(kIndexMagic.size());
    if (const auto format = in.Number<std::uint8_t>(); format != kIndexFormat)
        throw Platform::FormatError("the delta index has the unknown format " + std::to_string(format));
    DeltaIndex index;
    index.Version = in.Number<std::int32_t>();
    index.ListSize = in.Number<std::uint64_t>();
    index.ListMd5 = in.Digest();
    const auto lists = in.Number<std::uint32_t>();
    // Counts are checked against the bytes left before anything is reserved for them.
    if (lists > in.Left() / kListDeltaBytes)
        throw Platform::FormatError("the delta index is cut short");
    index.Lists.resize(lists);
    for (ListDelta& list : index.Lists)
    {
        list.FromPayload = in.Digest();
        list.Size = in.Number<std::uint64_t>();
        list.Md5 = in.Digest();
    }
    const auto files = in.Number<std::uint32_t>();
    if (files > in.Left() / kFileDeltaBytes)
        throw Platform::FormatError("the delta index is cut short");
    index.Files.resize(files);
    for (FileDelta& file : index.Files)
    {
        file.From = in.Digest();
        file.To = in.Digest();
        file.ToSize = in.Number<std::uint64_t>();
        file.Size = in.Number<std::uint64_t>();
        file.Md5 = in.Digest();
    }
    if (in.Left() != 0)
        throw Platform::FormatError("the delta index has " + std::to_string(in.Left()) +
                                    " bytes after its end");
    // Equal neighbours pass, so duplicates are accepted; only a step backwards is refused.
    if (!std::is_sorted(index.Files.begin(), index.Files.end(), ByTargetAndBase))
        throw Platform::FormatError("the delta index's file deltas are not in order");
    return index;
}

std::span<const DeltaIndex::FileDelta> DeltaIndex::DeltasTo(const Digest& to, std::uint64_t toSize) const
{
    // From stays all zero, the smallest digest there is, so lower_bound stops at the target's
    // first delta whatever its base.
    FileDelta low;
    low.To = to;
    low.ToSize = toSize;
    const auto first = std::lower_bound(Files.begin(), Files.end(), low, ByTargetAndBase);
    auto last = first;
    while (last != Files.end() && last->To == to && last->ToSize == toSize)
        ++last;
    // Empty when no delta matches. The span points into Files and holds only while that vector is
    // unchanged.
    return {first, last};
}

const DeltaIndex::ListDelta* DeltaIndex::ListDeltaFrom(const Digest& fromPayload) const
{
    // A plain search in stored order, since Lists need not be sorted; the first match wins and the
    // pointer refers into Lists.
    for (const ListDelta& list : Lists)
        if (list.FromPayload == fromPayload)
            return &list;
    return nullptr;
}
