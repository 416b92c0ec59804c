// Writes deflate streams bit by bit, so that tests can build the malformed streams that no
// encoder produces (reserved symbols, incomplete codes, oversized code counts).
#pragma once

#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <vector>

namespace DeflateTesting
{
class BitWriter
{
public:
    /// `count` bits of `value`, least significant first (header fields, extra bits).
    void Bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Bit((value >> i) & 1u);
        }
    }

    /// A Huffman code of `length` bits, most significant first.
    void Code(std::uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
        {
            Bit((code >> i) & 1u);
        }
    }

    /// A symbol of the fixed literal/length code (0 to 287, reserved ones included).
    void FixedLiteral(int symbol)
    {
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }

    /// A symbol of the fixed distance code (0 to 31, reserved ones included).
    void FixedDistance(int symbol) { Code(static_cast<std::uint32_t>(symbol), 5); }

    /// A stored block holding `data` (at most 65535 bytes).
    void StoredBlock(bool final, const Platform::Bytes& data)
    {
        Bits(final ? 1 : 0, 1);
        Bits(0, 2);
        AlignToByte();
        const auto length = static_cast<std::uint32_t>(data.size());
        Bits(length, 16);
        Bits(~length & 0xFFFFu, 16);
        for (std::uint8_t byte : data)
        {
            Bits(byte, 8);
        }
    }

    /// The header of a dynamic block with the given code lengths. The code-length code gives
    /// lengths 0 to 15 four bits each (a complete code), unless `dropLength15` leaves 15 out,
    /// which makes that code incomplete.
    void DynamicHeader(bool final, const std::vector<int>& litLengths, const std::vector<int>& distLengths,
                       bool dropLength15 = false)
    {
        static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        Bits(final ? 1 : 0, 1);
        Bits(2, 2);
        Bits(static_cast<std::uint32_t>(litLengths.size() - 257), 5);
        Bits(static_cast<std::uint32_t>(distLengths.size() - 1), 5);
        Bits(19 - 4, 4);
        for (int symbol : kOrder)
        {
            Bits(symbol >= 16 || (dropLength15 && symbol == 15) ? 0 : 4, 3);
        }
        for (const auto* lengths : {&litLengths, &distLengths})
        {
            for (int length : *lengths)
            {
                Code(static_cast<std::uint32_t>(length), 4); // symbol s has the 4-bit code s
            }
        }
    }

    /// The canonical Huffman codes of `lengths` (0 for symbols without a code).
    static std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths)
    {
        std::vector<std::uint32_t> count(16, 0), next(16, 0), codes(lengths.size(), 0);
        for (int length : lengths)
            if (length > 0)
                ++count[static_cast<std::size_t>(length)];
        std::uint32_t code = 0;
        for (std::size_t bits = 1; bits < 16; ++bits)
        {
            code = (code + count[bits - 1]) << 1;
            next[bits] = code;
        }
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] > 0)
                codes[symbol] = next[static_cast<std::size_t>(lengths[symbol])]++;
        return codes;
    }

    void AlignToByte()
    {
        while (m_Bits != 0)
        {
            Bit(0);
        }
    }

    /// The stream so far, its last byte padded with zero bits.
    Platform::Bytes Finish()
    {
        AlignToByte();
        return m_Bytes;
    }

private:
    void Bit(std::uint32_t bit)
    {
        if (m_Bits == 0)
        {
            m_Bytes.push_back(0);
        }
        m_Bytes.back() |= static_cast<std::uint8_t>(bit << m_Bits);
        m_Bits = (m_Bits + 1) % 8;
    }

    Platform::Bytes m_Bytes;
    int m_Bits = 0;
};
} // namespace DeflateTesting
