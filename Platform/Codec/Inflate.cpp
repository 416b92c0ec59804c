#include "appbridge/Platform/Codec/Inflate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

// The decoder reads the input through a 64-bit little-endian bit buffer refilled without
// branches, and decodes with packed table entries: a primary table indexed by the next bits,
// with subtables for the longer codewords. Each entry says how many bits to drop (codeword
// and extra bits together) and what the symbol is (a literal, a length or distance base, the
// end of the block, a subtable, or a symbol zlib refuses). The fast loop runs while enough
// input and output room remain that no symbol needs a bounds check; a careful loop decodes
// the ends one symbol at a time.
namespace Platform::Inflate
{
namespace
{
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Entry layout: bits 0-7 the bits to drop, bits 8-11 the codeword length (where the extra
// bits start; for a subtable pointer, the subtable's index bits), bits 16-30 the value.
constexpr u32 kLiteral = 1u << 31;
constexpr u32 kExceptional = 1u << 15; // subtable, end of block or refused
constexpr u32 kSubtable = 1u << 14;
constexpr u32 kEndOfBlock = 1u << 13;
constexpr u32 kRefused = 1u << 12; // reserved symbols and the unused half of a one-bit code

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLitlenBits = 11;
constexpr unsigned kDistanceBits = 8;
constexpr unsigned kPrecodeBits = 7;
constexpr unsigned kNumLitlenSymbols = 288;
constexpr unsigned kNumDistanceSymbols = 32;
constexpr unsigned kNumPrecodeSymbols = 19;
// Primary table plus the most subtables a complete code can need (with room to spare; the
// builder checks the bound, so a table never overflows).
constexpr std::size_t kLitlenTableSize = 2560;
constexpr std::size_t kDistanceTableSize = 512;
constexpr std::size_t kPrecodeTableSize = 1u << kPrecodeBits;

// The fast loop needs this much input (two refills of 8 bytes) and output (a literal pair,
// the longest match and the overshoot of word copies) without checks.
constexpr std::ptrdiff_t kInputMargin = 32;
constexpr std::ptrdiff_t kMatchMargin = 258 + 40;
constexpr std::ptrdiff_t kOutputMargin = 2 + kMatchMargin;
// Zero bytes read past the end before the input counts as cut short.
constexpr std::size_t kMaxOverread = 16;
constexpr std::size_t kMinOutputStep = std::size_t{4} << 10;
constexpr std::size_t kMaxOutputStep = std::size_t{256} << 10;
constexpr std::size_t kPredictAfter = std::size_t{64} << 10;
constexpr std::size_t kMaxRenewal = std::size_t{4} << 30;
// The longest repeating XOR key the input may be read through (a power of two).
constexpr std::size_t kKeyCycle = 256;
// Outputs up to this size are trimmed to their length when the reservation was far larger.
constexpr std::size_t kTrimUpTo = std::size_t{256} << 10;

constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr u8 kPrecodeOrder[kNumPrecodeSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// What each symbol decodes to, before the codeword length is added in.
struct SymbolResults
{
    std::array<u32, kNumLitlenSymbols> litlen{};
    std::array<u32, kNumDistanceSymbols> distance{};
    std::array<u32, kNumPrecodeSymbols> precode{};

    constexpr SymbolResults()
    {
        for (unsigned s = 0; s < 256; ++s)
            litlen[s] = kLiteral | s << 16;
        litlen[256] = kExceptional | kEndOfBlock;
        for (unsigned s = 257; s < 286; ++s)
            litlen[s] = u32{kLengthBase[s - 257]} << 16 | kLengthExtra[s - 257];
        litlen[286] = litlen[287] = kExceptional | kRefused;
        for (unsigned s = 0; s < 30; ++s)
            distance[s] = u32{kDistanceBase[s]} << 16 | kDistanceExtra[s];
        distance[30] = distance[31] = kExceptional | kRefused;
        for (unsigned s = 0; s < kNumPrecodeSymbols; ++s)
            precode[s] = s << 16;
    }
};
constexpr SymbolResults kResults;

enum class CodeKind
{
    Precode,  // must be complete
    Litlen,   // complete, or a single one-bit codeword
    Distance, // complete, a single one-bit codeword, or empty
};

u32 Reverse(u32 code, unsigned length)
{
    u32 reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = reversed << 1 | (code & 1);
    return reversed;
}

// Builds the decode table of a canonical code from its codeword lengths, with zlib's rules:
// an over-subscribed code is refused, and so is an incomplete one unless it is a single
// one-bit codeword (or no codeword at all) of a literal/length or distance code. The unused
// codewords of an incomplete code decode as refused.
bool BuildTable(u32* table, std::size_t capacity, const u8* lengths, unsigned numSymbols, const u32* results,
                unsigned tableBits, CodeKind kind)
{
    unsigned count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < numSymbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    unsigned maxLength = kMaxCodeLength;
    while (maxLength > 0 && count[maxLength] == 0)
        --maxLength;
    int left = 1;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length)
    {
        left = (left << 1) - static_cast<int>(count[length]);
        if (left < 0)
            return false; // over-subscribed
    }
    const std::size_t primary = std::size_t{1} << tableBits;
    if (left > 0)
    {
        if (kind == CodeKind::Precode || maxLength > 1)
            return false; // incomplete
        std::fill(table, table + primary, kExceptional | kRefused | 1u << 8 | 1u);
        if (maxLength == 0)
            return true; // empty: any symbol met is refused
    }

    unsigned offsets[kMaxCodeLength + 2] = {};
    for (unsigned length = 1; length <= kMaxCodeLength; ++length)
        offsets[length + 1] = offsets[length] + count[length];
    u16 sorted[kNumLitlenSymbols];
    for (unsigned s = 0; s < numSymbols; ++s)
        if (lengths[s] != 0)
            sorted[offsets[lengths[s]]++] = static_cast<u16>(s);
    const unsigned used = offsets[kMaxCodeLength + 1];

    u32 nextCode[kMaxCodeLength + 2] = {};
    for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length)
    {
        code = (code + count[length - 1]) << 1;
        nextCode[length] = code;
    }
    unsigned remaining[kMaxCodeLength + 1];
    std::copy(std::begin(count), std::end(count), remaining);

    std::size_t nextFree = primary;
    std::size_t subStart = 0;
    unsigned subBits = 0;
    std::size_t currentPrefix = ~std::size_t{0};
    for (unsigned i = 0; i < used; ++i)
    {
        const unsigned symbol = sorted[i];
        const unsigned length = lengths[symbol];
        const u32 reversed = Reverse(nextCode[length]++, length);
        if (length <= tableBits)
        {
            const u32 entry = results[symbol] + (length << 8) + length;
            for (std::size_t at = reversed; at < primary; at += std::size_t{1} << length)
                table[at] = entry;
        }
        else
        {
            const std::size_t prefix = reversed & (primary - 1);
            if (prefix != currentPrefix)
            {
                // As many index bits as the codewords behind this prefix need.
                unsigned bits = length - tableBits;
                int room = 1 << bits;
                while (bits + tableBits < maxLength)
                {
                    room -= static_cast<int>(remaining[bits + tableBits]);
                    if (room <= 0)
                        break;
                    ++bits;
                    room <<= 1;
                }
                if (nextFree + (std::size_t{1} << bits) > capacity)
                    return false;
                currentPrefix = prefix;
                subStart = nextFree;
                subBits = bits;
                nextFree += std::size_t{1} << bits;
                table[prefix] =
                    kExceptional | kSubtable | static_cast<u32>(subStart) << 16 | subBits << 8 | tableBits;
            }
            const unsigned rest = length - tableBits;
            const u32 entry = results[symbol] + (rest << 8) + rest;
            for (std::size_t at = reversed >> tableBits; at < (std::size_t{1} << subBits);
                 at += std::size_t{1} << rest)
                table[subStart + at] = entry;
        }
        --remaining[length];
    }
    return true;
}

struct FixedTables
{
    u32 litlen[kLitlenTableSize];
    u32 distance[kDistanceTableSize];

    FixedTables()
    {
        u8 lengths[kNumLitlenSymbols];
        std::fill(lengths, lengths + 144, u8{8});
        std::fill(lengths + 144, lengths + 256, u8{9});
        std::fill(lengths + 256, lengths + 280, u8{7});
        std::fill(lengths + 280, lengths + 288, u8{8});
        BuildTable(litlen, kLitlenTableSize, lengths, kNumLitlenSymbols, kResults.litlen.data(), kLitlenBits,
                   CodeKind::Litlen);
        std::fill(lengths, lengths + kNumDistanceSymbols, u8{5});
        BuildTable(distance, kDistanceTableSize, lengths, kNumDistanceSymbols, kResults.distance.data(),
                   kDistanceBits, CodeKind::Distance);
    }
};

const FixedTables& Fixed()
{
    static const FixedTables tables;
    return tables;
}

struct DynamicTables
{
    u32 litlen[kLitlenTableSize];
    u32 distance[kDistanceTableSize];
};

inline u64 Load64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v; // little-endian hosts only
}

inline void Store64(u8* p, u64 v)
{
    std::memcpy(p, &v, 8);
}

inline void Copy16(u8* to, const u8* from)
{
    std::uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
}

inline u64 Mask(unsigned bits)
{
    return (u64{1} << bits) - 1;
}

// The extra bits of a length or distance entry: the bits behind its codeword.
inline u32 ExtraBits(u64 saved, u32 entry)
{
    return static_cast<u32>((saved & Mask(entry & 0xFF)) >> ((entry >> 8) & 0xF));
}

// Grows the output by at least `need` bytes, in steps that keep the memory beyond the
// decoded bytes small. The reservation is renewed (one copy of what was decoded) for the
// size the ratio so far predicts, with an eighth to spare, but not beyond an ordinary ratio
// of 16:1 (a stream that starts at an extreme ratio does not reserve gigabytes on the
// strength of its first bytes): early, once enough is decoded for the ratio to mean
// something and it predicts a quarter more than the reservation holds, or when the
// reservation runs out, then by at least half. Renewals are thus few and geometric.
void Grow(Bytes& output, std::size_t need, std::size_t inputTaken, std::size_t inputSize)
{
    const std::size_t size = output.size();
    const std::size_t capacity = output.capacity();
    const std::size_t ordinary =
        inputSize > (kMaxRenewal - kMaxOutputStep) / 16 ? kMaxRenewal : inputSize * 16 + kMaxOutputStep;
    std::size_t target = 0;
    if (inputTaken > 0)
    {
        const auto predicted = static_cast<unsigned __int128>(size) * inputSize / inputTaken;
        target = static_cast<std::size_t>(std::min<unsigned __int128>(predicted + predicted / 8, ordinary));
    }
    const bool full = capacity - size < need;
    if (full || (size >= kPredictAfter && target > capacity + capacity / 4))
    {
        std::size_t renewed = std::max(target, size + need + kMinOutputStep);
        if (full)
            renewed = std::max(renewed, capacity + capacity / 2);
        output.reserve(renewed);
    }
    std::size_t step = std::clamp(size / 4, kMinOutputStep, kMaxOutputStep);
    step = std::min(step, output.capacity() - size);
    output.resize(size + std::max(step, need));
}

// A match copy in the fast loop, which may write up to 39 bytes past its end.
inline void CopyMatchFast(u8* out, std::size_t distance, unsigned length)
{
    const u8* src = out - distance;
    u8* const end = out + length;
    if (distance >= 16)
    {
        Copy16(out, src);
        Copy16(out + 16, src + 16);
        out += 32;
        src += 32;
        while (out < end)
        {
            Copy16(out, src);
            out += 16;
            src += 16;
        }
    }
    else if (distance >= 8)
    {
        Store64(out, Load64(src));
        Store64(out + 8, Load64(src + 8));
        Store64(out + 16, Load64(src + 16));
        Store64(out + 24, Load64(src + 24));
        Store64(out + 32, Load64(src + 32));
        out += 40;
        src += 40;
        while (out < end)
        {
            Store64(out, Load64(src));
            out += 8;
            src += 8;
        }
    }
    else if (distance == 1)
    {
        const u64 v = u64{*src} * 0x0101010101010101ull;
        do
        {
            Store64(out, v);
            out += 8;
        } while (out < end);
    }
    else
    {
        do
            *out++ = *src++;
        while (out < end);
    }
}

// The decoder's body, compiled twice: for every x86-64 processor and for those with BMI2,
// whose shifts by a variable count are cheaper.
// `keys` (with kXored): the repeating key the input is XORed with, as kKeyCycle bytes and
// the first 8 again, so a word at any position reads in one load.
template <bool kXored>
[[gnu::always_inline]] inline Result DecodeRawBody(ByteView data, Bytes& output, std::size_t reservation,
                                                   const u8* keys)
{
    const u8* const inBegin = data.data();
    const u8* in = inBegin;
    const u8* const inEnd = inBegin + data.size();
    u64 bitbuf = 0;
    unsigned bitsleft = 0; // valid bits in bitbuf; bits above it may hold the next byte's
    std::size_t overread = 0;

    auto load64 = [&](const u8* at) __attribute__((always_inline))->u64
    {
        u64 word = Load64(at);
        if constexpr (kXored)
            word ^= Load64(keys + (static_cast<std::size_t>(at - inBegin) & (kKeyCycle - 1)));
        return word;
    };
    auto load8 = [&](const u8* at) __attribute__((always_inline))->u32
    {
        if constexpr (kXored)
            return *at ^ keys[static_cast<std::size_t>(at - inBegin) & (kKeyCycle - 1)];
        return *at;
    };

    Bytes().swap(output);
    output.reserve(reservation);
    output.resize(std::min(output.capacity(), kMinOutputStep));
    u8* base = output.data();
    u8* out = base;
    u8* outEnd = base + output.size();

    DynamicTables dynamic;
    const FixedTables& fixed = Fixed();

    // Refills to at least 56 bits; needs 8 readable bytes.
    auto refillFast = [&]() __attribute__((always_inline))
    {
        bitbuf |= load64(in) << bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    };
    // Refills to at least 56 bits near the end, with zero bytes past it. False once the input
    // is surely cut short.
    auto refillSlow = [&]() __attribute__((always_inline))->bool
    {
        if (inEnd - in >= 8)
        {
            refillFast();
            return true;
        }
        while (bitsleft < 56)
        {
            if (in < inEnd)
                bitbuf |= u64{load8(in++)} << bitsleft;
            else
                ++overread;
            bitsleft += 8;
        }
        return overread <= kMaxOverread;
    };
    auto drop = [&](unsigned bits) __attribute__((always_inline))
    {
        bitbuf >>= bits;
        bitsleft -= bits;
    };
    auto take = [&](unsigned bits) __attribute__((always_inline))->u32
    {
        const u32 value = static_cast<u32>(bitbuf & Mask(bits));
        drop(bits);
        return value;
    };
    auto ensureRoom = [&](std::size_t need) __attribute__((always_inline))
    {
        if (static_cast<std::size_t>(outEnd - out) < need)
        {
            const std::size_t at = static_cast<std::size_t>(out - base);
            output.resize(at); // Grow steps from what is written
            Grow(output, need, static_cast<std::size_t>(in - inBegin), data.size());
            base = output.data();
            out = base + at;
            outEnd = base + output.size();
        }
    };

    bool last = false;
    do
    {
        if (!refillSlow())
            return {};
        last = take(1) != 0;
        const u32 type = take(2);
        const u32* litlen = fixed.litlen;
        const u32* distance = fixed.distance;
        if (type == 0)
        {
            // Stored: give back the whole bytes held in the bit buffer, then copy.
            drop(bitsleft & 7);
            const std::size_t held = bitsleft / 8;
            if (held < overread)
                return {};
            in -= held - overread;
            overread = 0;
            bitbuf = 0;
            bitsleft = 0;
            if (inEnd - in < 4)
                return {};
            const u32 length = load8(in) | load8(in + 1) << 8;
            const u32 complement = load8(in + 2) | load8(in + 3) << 8;
            in += 4;
            if (length != (~complement & 0xFFFF) || static_cast<std::size_t>(inEnd - in) < length)
                return {};
            if (length != 0) // an empty block may come before any output exists
            {
                ensureRoom(length);
                if constexpr (kXored)
                {
                    u32 i = 0;
                    for (; i + 8 <= length; i += 8)
                        Store64(out + i, load64(in + i));
                    for (; i < length; ++i)
                        out[i] = static_cast<u8>(load8(in + i));
                }
                else
                {
                    std::memcpy(out, in, length);
                }
                out += length;
                in += length;
            }
            continue;
        }
        if (type == 3)
            return {};
        if (type == 2)
        {
            const unsigned numLitlen = take(5) + 257;
            const unsigned numDistance = take(5) + 1;
            const unsigned numPrecode = take(4) + 4;
            if (numLitlen > 286 || numDistance > 30)
                return {};
            u8 precodeLengths[kNumPrecodeSymbols] = {};
            for (unsigned i = 0; i < numPrecode; ++i)
            {
                if (!refillSlow())
                    return {};
                precodeLengths[kPrecodeOrder[i]] = static_cast<u8>(take(3));
            }
            u32 precode[kPrecodeTableSize];
            if (!BuildTable(precode, kPrecodeTableSize, precodeLengths, kNumPrecodeSymbols,
                            kResults.precode.data(), kPrecodeBits, CodeKind::Precode))
                return {};
            u8 lengths[kNumLitlenSymbols + kNumDistanceSymbols] = {};
            const unsigned total = numLitlen + numDistance;
            for (unsigned i = 0; i < total;)
            {
                if (!refillSlow())
                    return {};
                const u32 entry = precode[bitbuf & Mask(kPrecodeBits)];
                drop(entry & 0xFF);
                const unsigned symbol = entry >> 16;
                if (symbol < 16)
                {
                    lengths[i++] = static_cast<u8>(symbol);
                    continue;
                }
                u8 value = 0;
                unsigned repeat;
                if (symbol == 16)
                {
                    if (i == 0)
                        return {};
                    value = lengths[i - 1];
                    repeat = 3 + take(2);
                }
                else if (symbol == 17)
                    repeat = 3 + take(3);
                else
                    repeat = 11 + take(7);
                if (repeat > total - i)
                    return {};
                std::fill(lengths + i, lengths + i + repeat, value);
                i += repeat;
            }
            if (lengths[256] == 0)
                return {}; // no end-of-block code
            // The distance lengths follow the literal/length ones; move them out of the way
            // of the unused literal/length symbols.
            u8 distanceLengths[kNumDistanceSymbols] = {};
            std::copy(lengths + numLitlen, lengths + total, distanceLengths);
            std::fill(lengths + numLitlen, lengths + kNumLitlenSymbols, u8{0});
            if (!BuildTable(dynamic.litlen, kLitlenTableSize, lengths, kNumLitlenSymbols,
                            kResults.litlen.data(), kLitlenBits, CodeKind::Litlen) ||
                !BuildTable(dynamic.distance, kDistanceTableSize, distanceLengths, kNumDistanceSymbols,
                            kResults.distance.data(), kDistanceBits, CodeKind::Distance))
                return {};
            litlen = dynamic.litlen;
            distance = dynamic.distance;
        }

        for (;;)
        {
            if (outEnd - out < kOutputMargin && output.capacity() - output.size() >= kMinOutputStep)
            {
                ensureRoom(kMinOutputStep);
            }
            if (inEnd - in >= kInputMargin && outEnd - out >= kOutputMargin)
            {
                const u8* const inFastEnd = inEnd - kInputMargin;
                u8* const outFastEnd = outEnd - kOutputMargin;
                // The fast loop. Each entry is looked up before the work of the one before it
                // is done, and its bits are dropped before its kind is tested. After a refill
                // 56 bits are valid: enough for three literals and the next lookup, or two
                // literals and a length (at most 16 bits from the primary table); the
                // distance refills when it needs to.
                refillFast();
                u32 entry = litlen[bitbuf & Mask(kLitlenBits)];
                do
                {
                    u64 saved = bitbuf;
                    drop(entry & 0xFF);
                    if (entry & kLiteral)
                    {
                        u32 literal = entry >> 16;
                        entry = litlen[bitbuf & Mask(kLitlenBits)];
                        saved = bitbuf;
                        drop(entry & 0xFF);
                        *out++ = static_cast<u8>(literal);
                        if (entry & kLiteral)
                        {
                            literal = entry >> 16;
                            entry = litlen[bitbuf & Mask(kLitlenBits)];
                            saved = bitbuf;
                            drop(entry & 0xFF);
                            *out++ = static_cast<u8>(literal);
                            if (entry & kLiteral)
                            {
                                literal = entry >> 16;
                                entry = litlen[bitbuf & Mask(kLitlenBits)];
                                refillFast();
                                *out++ = static_cast<u8>(literal);
                                continue;
                            }
                        }
                    }
                    if (__builtin_expect((entry & kExceptional) != 0, 0))
                    {
                        if (entry & kEndOfBlock)
                            goto blockDone;
                        if (entry & kRefused)
                            return {}; // a reserved length symbol or an unused codeword
                        entry = litlen[(entry >> 16) + (bitbuf & Mask((entry >> 8) & 0xF))];
                        saved = bitbuf;
                        drop(entry & 0xFF);
                        if (entry & kLiteral)
                        {
                            const u32 literal = entry >> 16;
                            entry = litlen[bitbuf & Mask(kLitlenBits)];
                            refillFast();
                            *out++ = static_cast<u8>(literal);
                            continue;
                        }
                        if (entry & kEndOfBlock)
                            goto blockDone;
                        if (__builtin_expect((entry & kExceptional) != 0, 0))
                            return {};
                    }
                    const u32 length = (entry >> 16) + ExtraBits(saved, entry);
                    if (bitsleft < 28 + kLitlenBits)
                        refillFast();
                    entry = distance[bitbuf & Mask(kDistanceBits)];
                    if (__builtin_expect((entry & kExceptional) != 0, 0))
                    {
                        if (entry & kRefused)
                            return {}; // a reserved distance symbol or an unused codeword
                        drop(kDistanceBits);
                        entry = distance[(entry >> 16) + (bitbuf & Mask((entry >> 8) & 0xF))];
                        if (__builtin_expect((entry & kExceptional) != 0, 0))
                            return {};
                    }
                    saved = bitbuf;
                    drop(entry & 0xFF);
                    const std::size_t dist = (entry >> 16) + ExtraBits(saved, entry);
                    if (dist > static_cast<std::size_t>(out - base))
                        return {}; // before the start of the output
                    u8* const matchAt = out;
                    out += length;
                    entry = litlen[bitbuf & Mask(kLitlenBits)];
                    refillFast();
                    CopyMatchFast(matchAt, dist, length);
                } while (in <= inFastEnd && out <= outFastEnd);
                continue; // the looked-up entry is looked up again: none of its bits were dropped
            }

            // One symbol at a time near the ends of the input and the output.
            if (!refillSlow())
                return {};
            u32 entry = litlen[bitbuf & Mask(kLitlenBits)];
            if ((entry & (kExceptional | kSubtable)) == (kExceptional | kSubtable))
            {
                drop(entry & 0xFF);
                entry = litlen[(entry >> 16) + (bitbuf & Mask((entry >> 8) & 0xF))];
            }
            u64 saved = bitbuf;
            drop(entry & 0xFF);
            if (entry & kLiteral)
            {
                ensureRoom(1);
                *out++ = static_cast<u8>(entry >> 16);
                continue;
            }
            if (entry & kEndOfBlock)
                break;
            if (entry & kExceptional)
                return {};
            const u32 length = (entry >> 16) + ExtraBits(saved, entry);
            entry = distance[bitbuf & Mask(kDistanceBits)];
            if ((entry & (kExceptional | kSubtable)) == (kExceptional | kSubtable))
            {
                drop(kDistanceBits);
                entry = distance[(entry >> 16) + (bitbuf & Mask((entry >> 8) & 0xF))];
            }
            if (entry & kExceptional)
                return {};
            saved = bitbuf;
            drop(entry & 0xFF);
            const std::size_t dist = (entry >> 16) + ExtraBits(saved, entry);
            if (dist > static_cast<std::size_t>(out - base))
                return {};
            ensureRoom(length);
            const u8* src = out - dist;
            for (u32 i = 0; i < length; ++i)
                out[i] = src[i];
            out += length;
        }
    blockDone:;
    } while (!last);

    if (overread * 8 > bitsleft)
        return {}; // the stream ended in bytes past the input
    output.resize(static_cast<std::size_t>(out - base));
    if (output.size() <= kTrimUpTo && output.capacity() > 2 * output.size() + kMinOutputStep)
        output.shrink_to_fit(); // a small result does not keep a large reservation
    const std::size_t taken = static_cast<std::size_t>(in - inBegin) + overread - bitsleft / 8;
    return {true, taken};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <bool kXored>
[[gnu::target("bmi2")]] Result DecodeRawBmi2(ByteView data, Bytes& output, std::size_t reservation,
                                             const u8* keys)
{
    return DecodeRawBody<kXored>(data, output, reservation, keys);
}
#endif

template <bool kXored>
Result DecodeRawPlain(ByteView data, Bytes& output, std::size_t reservation, const u8* keys)
{
    return DecodeRawBody<kXored>(data, output, reservation, keys);
}

template <bool kXored>
Result DecodeRawFor(ByteView data, Bytes& output, std::size_t reservation, const u8* keys)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool s_HasBmi2 = __builtin_cpu_supports("bmi2");
    if (s_HasBmi2)
        return DecodeRawBmi2<kXored>(data, output, reservation, keys);
#endif
    return DecodeRawPlain<kXored>(data, output, reservation, keys);
}
} // namespace

Result DecodeRaw(ByteView data, Bytes& output, std::size_t reservation, ByteView repeatingXorKey)
{
    if (repeatingXorKey.empty())
        return DecodeRawFor<false>(data, output, reservation, nullptr);
    const std::size_t length = repeatingXorKey.size();
    if (length > kKeyCycle || (length & (length - 1)) != 0)
        return {}; // not a key this decoder reads through
    u8 keys[kKeyCycle + 8];
    for (std::size_t i = 0; i < sizeof keys; ++i)
        keys[i] = repeatingXorKey[i & (length - 1)];
    return DecodeRawFor<true>(data, output, reservation, keys);
}
} // namespace Platform::Inflate
