#include "Platform/Codec/DeflateScan.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Platform::DeflateScan
{
namespace
{
constexpr int kMaxBits = 15;
constexpr int kTableBits = 11; // codes up to this length resolve with one lookup
// Decode() gives this for a code that is not in the table (above every real symbol).
constexpr int kInvalidSymbol = 511;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits least significant first, as deflate packs them. Past the end of the data it reads
// zero bits and counts them, so that a walk that needed them is known to be cut short.
class BitReader
{
public:
    explicit BitReader(ByteView data)
        : m_Next(data.data()), m_End(data.data() + data.size()), m_Start(data.data())
    {
    }

    void Refill()
    {
        if (m_End - m_Next >= 8)
        {
            std::uint64_t word;
            std::memcpy(&word, m_Next, 8);
            m_Buffer |= word << m_Count;
            m_Next += (63 - m_Count) >> 3;
            m_Count |= 56;
            return;
        }
        while (m_Count <= 56)
        {
            if (m_Next < m_End)
                m_Buffer |= static_cast<std::uint64_t>(*m_Next++) << m_Count;
            else
                m_Padding += 8;
            m_Count += 8;
        }
    }

    std::uint32_t Peek(int n) const
    {
        return static_cast<std::uint32_t>(m_Buffer & ((std::uint64_t{1} << n) - 1));
    }
    void Drop(int n)
    {
        m_Buffer >>= n;
        m_Count -= n;
    }
    std::uint32_t Get(int n)
    {
        if (m_Count < n)
            Refill();
        const std::uint32_t value = Peek(n);
        Drop(n);
        return value;
    }
    int Count() const { return m_Count; }

    /// Whether more bits were taken than the data holds.
    bool Overrun() const { return m_Count < m_Padding; }

    /// Bytes of the data taken so far, a partly used byte included.
    std::size_t BytesUsed() const
    {
        const std::size_t loaded = static_cast<std::size_t>(m_Next - m_Start) * 8 + m_Padding;
        return (loaded - static_cast<std::size_t>(m_Count) + 7) / 8;
    }

    void AlignToByte() { Drop(m_Count % 8); }

    /// Stored-block data: skips `n` whole bytes after AlignToByte(); false if the data ends first.
    bool SkipBytes(std::size_t n)
    {
        const std::size_t position = BytesUsed();
        if (Overrun() || position + n > static_cast<std::size_t>(m_End - m_Start))
            return false;
        m_Next = m_Start + position + n;
        m_Buffer = 0;
        m_Count = 0;
        m_Padding = 0;
        return true;
    }

private:
    const std::uint8_t* m_Next;
    const std::uint8_t* m_End;
    const std::uint8_t* m_Start;
    std::uint64_t m_Buffer = 0;
    int m_Count = 0;
    int m_Padding = 0;
};

enum class CodeKind
{
    CodeLengths, // must be complete
    Symbols,     // literal/length or distance: complete, or one code of one bit, or none
};

// A canonical Huffman code: a lookup table for short codes and zlib's counting decode
// (one bit at a time) for the rest and for invalid codes.
class HuffmanCode
{
public:
    bool Build(const std::uint8_t* lengths, int count, CodeKind kind)
    {
        std::array<int, kMaxBits + 1> perLength{};
        for (int symbol = 0; symbol < count; ++symbol)
            ++perLength[lengths[symbol]];
        int longest = 0;
        for (int length = 1; length <= kMaxBits; ++length)
            if (perLength[length] != 0)
                longest = length;
        int left = 1;
        for (int length = 1; length <= kMaxBits; ++length)
        {
            left = left * 2 - perLength[length];
            if (left < 0)
                return false; // over-subscribed
        }
        m_Count = perLength;
        m_Count[0] = 0;
        m_Table.fill(0);
        if (longest == 0)
            return kind == CodeKind::Symbols; // no codes: any use is refused
        if (left > 0 && (kind == CodeKind::CodeLengths || longest != 1))
            return false; // incomplete, beyond the single one-bit code zlib allows

        std::array<int, kMaxBits + 2> offset{};
        for (int length = 1; length <= kMaxBits; ++length)
            offset[length + 1] = offset[length] + perLength[length];
        std::array<std::uint32_t, kMaxBits + 1> next{};
        std::uint32_t code = 0;
        for (int length = 1; length <= kMaxBits; ++length)
        {
            code = (code + static_cast<std::uint32_t>(perLength[length - 1] * (length > 1))) << 1;
            next[length] = code;
            m_First[length] = code;
            m_Index[length] = offset[length];
        }
        for (int symbol = 0; symbol < count; ++symbol)
        {
            const int length = lengths[symbol];
            if (length == 0)
                continue;
            m_Sorted[offset[length]++] = static_cast<std::uint16_t>(symbol);
            const std::uint32_t value = next[length]++;
            if (length > kTableBits)
                continue;
            std::uint32_t reversed = 0;
            for (int bit = 0; bit < length; ++bit)
                reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
            const auto entry = static_cast<std::uint16_t>((length << 9) | symbol);
            for (std::uint32_t slot = reversed; slot < m_Table.size(); slot += 1u << length)
                m_Table[slot] = entry;
        }
        return true;
    }

    /// The next symbol, or kInvalidSymbol for a code that is not in the table.
    int Decode(BitReader& bits) const
    {
        if (bits.Count() < kMaxBits)
            bits.Refill();
        return DecodeInBuffer(bits);
    }

    /// Decode() when the reader is known to hold at least kMaxBits bits.
    int DecodeInBuffer(BitReader& bits) const
    {
        const std::uint16_t entry = m_Table[bits.Peek(kTableBits)];
        if (entry != 0)
        {
            bits.Drop(entry >> 9);
            return entry & 0x1FF;
        }
        // A code longer than the table (or none): canonical codes of one length are
        // consecutive, so the reversed bits compared length by length find the symbol.
        const std::uint32_t reversed = Reverse15(bits.Peek(kMaxBits));
        for (int length = kTableBits + 1; length <= kMaxBits; ++length)
        {
            const std::uint32_t offset = (reversed >> (kMaxBits - length)) - m_First[length];
            if (offset < static_cast<std::uint32_t>(m_Count[length]))
            {
                bits.Drop(length);
                return m_Sorted[m_Index[length] + offset];
            }
        }
        return kInvalidSymbol;
    }

private:
    static std::uint32_t Reverse15(std::uint32_t bits)
    {
        static constexpr auto kReversedBytes = [] {
            std::array<std::uint8_t, 256> table{};
            for (unsigned value = 0; value < 256; ++value)
                for (unsigned bit = 0; bit < 8; ++bit)
                    table[value] |= static_cast<std::uint8_t>(((value >> bit) & 1u) << (7 - bit));
            return table;
        }();
        const std::uint32_t reversed16 = static_cast<std::uint32_t>(kReversedBytes[bits & 0xFF]) << 8 |
                                         kReversedBytes[(bits >> 8) & 0xFF];
        return reversed16 >> 1;
    }

    std::array<std::uint16_t, 1u << kTableBits> m_Table{};
    std::array<int, kMaxBits + 1> m_Count{};
    std::array<std::uint32_t, kMaxBits + 1> m_First{}; // first canonical code of each length
    std::array<int, kMaxBits + 1> m_Index{};           // its symbol's place in m_Sorted
    std::array<std::uint16_t, 288> m_Sorted{};
};

// Walks the symbols of one Huffman block up to its end-of-block code. The reader and the
// count are worked on as locals, which lets the compiler keep them in registers; one refill
// holds three literal codes or one length and distance with their extra bits.
bool ScanSymbols(BitReader& reader, const HuffmanCode& literals, const HuffmanCode& distances, std::size_t& total)
{
    BitReader bits = reader;
    std::size_t produced = total;
    for (;;)
    {
        bits.Refill();
        int symbol = literals.DecodeInBuffer(bits);
        if (symbol < 256)
        {
            ++produced;
            symbol = literals.DecodeInBuffer(bits);
            if (symbol < 256)
            {
                ++produced;
                symbol = literals.DecodeInBuffer(bits);
                if (symbol < 256)
                {
                    ++produced;
                    if (bits.Overrun())
                        return false;
                    continue;
                }
            }
        }
        if (symbol == 256)
        {
            reader = bits;
            total = produced;
            return !bits.Overrun();
        }
        const int lengthIndex = symbol - 257;
        if (lengthIndex >= 29)
            return false; // 286 and 287 are reserved (or no such code)
        bits.Refill();
        const std::size_t length = kLengthBase[lengthIndex] + bits.Get(kLengthExtra[lengthIndex]);
        const int distanceSymbol = distances.DecodeInBuffer(bits);
        if (distanceSymbol >= 30)
            return false; // 30 and 31 are reserved (or no such code)
        const std::size_t distance = kDistanceBase[distanceSymbol] + bits.Get(kDistanceExtra[distanceSymbol]);
        if (distance > produced || bits.Overrun())
            return false;
        produced += length;
    }
}

bool ReadDynamicCodes(BitReader& bits, HuffmanCode& literals, HuffmanCode& distances)
{
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int literalCount = static_cast<int>(bits.Get(5)) + 257;
    const int distanceCount = static_cast<int>(bits.Get(5)) + 1;
    const int lengthCount = static_cast<int>(bits.Get(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    std::array<std::uint8_t, 19> codeLengths{};
    for (int i = 0; i < lengthCount; ++i)
        codeLengths[kOrder[i]] = static_cast<std::uint8_t>(bits.Get(3));
    HuffmanCode lengthCode;
    if (!lengthCode.Build(codeLengths.data(), 19, CodeKind::CodeLengths))
        return false;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;)
    {
        const int symbol = lengthCode.Decode(bits);
        if (symbol >= 19 || bits.Overrun())
            return false;
        if (symbol < 16)
        {
            lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16)
        {
            if (i == 0)
                return false;
            value = lengths[static_cast<std::size_t>(i - 1)];
            repeat = 3 + static_cast<int>(bits.Get(2));
        }
        else if (symbol == 17)
            repeat = 3 + static_cast<int>(bits.Get(3));
        else
            repeat = 11 + static_cast<int>(bits.Get(7));
        if (i + repeat > total)
            return false;
        while (repeat-- > 0)
            lengths[static_cast<std::size_t>(i++)] = value;
    }
    if (lengths[256] == 0)
        return false; // no end-of-block code
    return literals.Build(lengths.data(), literalCount, CodeKind::Symbols) &&
           distances.Build(lengths.data() + literalCount, distanceCount, CodeKind::Symbols);
}

struct FixedCodes
{
    HuffmanCode literals;
    HuffmanCode distances;

    FixedCodes()
    {
        std::array<std::uint8_t, 288> lengths{};
        for (int i = 0; i < 288; ++i)
            lengths[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        literals.Build(lengths.data(), 288, CodeKind::Symbols);
        std::array<std::uint8_t, 32> distanceLengths{};
        distanceLengths.fill(5);
        distances.Build(distanceLengths.data(), 32, CodeKind::Symbols);
    }
};
} // namespace

Result Scan(ByteView data)
{
    static const FixedCodes kFixed;
    BitReader bits(data);
    HuffmanCode literals;
    HuffmanCode distances;
    std::size_t produced = 0;
    for (;;)
    {
        const bool final = bits.Get(1) != 0;
        const std::uint32_t type = bits.Get(2);
        bool ok = false;
        if (type == 0)
        {
            bits.AlignToByte();
            const std::uint32_t length = bits.Get(16);
            const std::uint32_t check = bits.Get(16);
            ok = !bits.Overrun() && length == (~check & 0xFFFFu) && bits.SkipBytes(length);
            produced += length;
        }
        else if (type == 1)
            ok = ScanSymbols(bits, kFixed.literals, kFixed.distances, produced);
        else if (type == 2)
            ok = ReadDynamicCodes(bits, literals, distances) &&
                 ScanSymbols(bits, literals, distances, produced);
        if (!ok || bits.Overrun())
            return {};
        if (final)
            return {true, produced, bits.BytesUsed()};
    }
}
} // namespace Platform::DeflateScan
