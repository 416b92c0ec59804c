/*
 * Builds a delta by compressing the target with the base as a zstd prefix, and rebuilds the target
 * by decoding that frame against the same base. An Applier takes the pieces in order and writes
 * each one's output where the last stopped. Finish must follow the last piece, since Feed raises
 * nothing for a delta that is merely cut short. Apply runs that sequence on a delta held in
 * memory.
 */
#include "appbridge/Platform/Codec/ZstdPatch.h"

#include "appbridge/Platform/Errors.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_d_stableOutBuffer: decode straight into the output
#include <algorithm>
#include <bit>
#include <string>
#include <zstd.h>

namespace Platform
{
namespace
{
ZSTD_DCtx* ZstdDecoder(void* context)
{
    return static_cast<ZSTD_DCtx*>(context);
}

// zstd returns sizes and error codes through the same size_t, so a result has to pass through here
// before it is used as a size.
void CheckZstd(std::size_t code, const char* what)
{
    if (ZSTD_isError(code))
        throw FormatError(std::string(what) + ": " + ZSTD_getErrorName(code));
}

// The window that reaches from the end of the target back to the start of the base, as the
// zstd command chooses it for --patch-from.
int PatchWindowLog(std::uint64_t largest)
{
    // bit_width gives the smallest power of two above the size: 1,000,000 bytes give 20 (a window
    // of 1,048,576), an exact 1 MiB gives 21. At kMaxSize it gives 32, which the clamp brings down
    // to 31.
    const int log = static_cast<int>(std::bit_width(std::max<std::uint64_t>(largest, 1)));
    return std::clamp(log, ZSTD_WINDOWLOG_MIN, 31);
}
} // namespace

Bytes ZstdPatch::Make(ByteView base, ByteView target, int level)
{
    if (base.size() > kMaxSize || target.size() > kMaxSize)
        throw ArgumentError("a delta's base and target are at most 2 GiB");
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (!context)
        throw std::bad_alloc();
    struct Free
    {
        ZSTD_CCtx* Context;
        ~Free() { ZSTD_freeCCtx(Context); }
    } free{context};
    const int windowLog = PatchWindowLog(std::max(base.size(), target.size()));
    CheckZstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level), "zstd level");
    CheckZstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog), "zstd window");
    // Long-distance matching finds the unchanged runs of a large base beyond the match finder's
    // own reach (the command turns it on for the same reason).
    CheckZstd(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1), "zstd long mode");
    // Without a checksum zstd has no hash of the target to compare while applying; Finish checks
    // the length.
    CheckZstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0), "zstd checksum");
    // This size goes into the frame header, where TargetSize reads it.
    CheckZstd(ZSTD_CCtx_setPledgedSrcSize(context, target.size()), "zstd size");
    // The prefix is referenced, not copied, and serves the next frame alone, so the base must stay
    // valid until ZSTD_compress2 returns.
    CheckZstd(ZSTD_CCtx_refPrefix(context, base.data(), base.size()), "zstd prefix");
    Bytes delta(ZSTD_compressBound(target.size()));
    const std::size_t size =
        ZSTD_compress2(context, delta.data(), delta.size(), target.data(), target.size());
    CheckZstd(size, "cannot make the delta");
    delta.resize(size);
    return delta;
}

ZstdPatch::Applier::Applier(ByteView base, MutableByteView output)
    : m_Context(ZSTD_createDCtx()), m_Output(output)
{
    if (!m_Context)
        throw std::bad_alloc();
    try
    {
        // zstd's default limit is 27, but a 200 MiB base gives a window log of 28 in Make, which
        // the decoder would then refuse.
        CheckZstd(ZSTD_DCtx_setParameter(ZstdDecoder(m_Context), ZSTD_d_windowLogMax, 31), "zstd window");
        CheckZstd(ZSTD_DCtx_setParameter(ZstdDecoder(m_Context), ZSTD_d_stableOutBuffer, 1), "zstd output");
        CheckZstd(ZSTD_DCtx_refPrefix(ZstdDecoder(m_Context), base.data(), base.size()), "zstd prefix");
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws.
        ZSTD_freeDCtx(ZstdDecoder(m_Context));
        throw;
    }
}

ZstdPatch::Applier::~Applier()
{
    ZSTD_freeDCtx(ZstdDecoder(m_Context));
}

std::size_t ZstdPatch::Applier::Feed(ByteView piece)
{
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    const std::size_t before = m_Produced;
    while (in.pos < in.size)
    {
        if (m_Ended)
            throw FormatError("the delta goes on after its end");
        // The same output buffer every call, as the stable-output mode requires.
        ZSTD_outBuffer out{m_Output.data(), m_Output.size(), m_Produced};
        const std::size_t consumed = in.pos;
        const std::size_t next = ZSTD_decompressStream(ZstdDecoder(m_Context), &out, &in);
        if (ZSTD_isError(next) && m_Produced == m_Output.size())
            throw FormatError("the delta makes more than the " + std::to_string(m_Output.size()) +
                              " bytes expected");
        CheckZstd(next, "the delta does not apply");
        // When a call neither takes input nor makes output, repeating it would loop forever, as
        // in.pos would not reach in.size.
        const bool stuck = out.pos == m_Produced && in.pos == consumed;
        m_Produced = out.pos;
        if (next == 0)
            m_Ended = true;
        else if (stuck)
            throw FormatError("the delta makes more than the " + std::to_string(m_Output.size()) +
                              " bytes expected");
    }
    return m_Produced - before;
}

void ZstdPatch::Applier::Finish() const
{
    if (!m_Ended)
        throw FormatError(m_Produced >= m_Output.size()
                              ? "the delta makes more than the " + std::to_string(m_Output.size()) +
                                    " bytes expected"
                              : "the delta ends early, after " + std::to_string(m_Produced) + " bytes");
    if (m_Produced != m_Output.size())
        throw FormatError("the delta makes " + std::to_string(m_Produced) + " bytes, " +
                          std::to_string(m_Output.size()) + " were expected");
}

std::optional<std::uint64_t> ZstdPatch::TargetSize(ByteView delta)
{
    // Reads the frame header alone, so the first bytes of a delta are enough; an empty target
    // gives 0, not nullopt.
    const unsigned long long size = ZSTD_getFrameContentSize(delta.data(), delta.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        return std::nullopt;
    return size;
}

Bytes ZstdPatch::Apply(ByteView base, ByteView delta, std::size_t size)
{
    Bytes target(size);
    Applier applier(base, target);
    applier.Feed(delta);
    applier.Finish();
    return target;
}
} // namespace Platform
