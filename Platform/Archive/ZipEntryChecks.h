// Checks of a zip entry: what it claims about itself against the archive that holds it, before
// any buffer is sized from the claim (a small archive can claim entries of gigabytes), and its
// bytes against its claimed size and CRC as they are read.
// Header-only, so that the native asset library (which links no project library) shares it.
// Thread-safe: pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <zip.h>

namespace Platform::ZipEntryChecks
{
/// Deflate produces at most 1032 bytes per compressed byte (a 258-byte match in under two
/// bits), plus a little for the end of a stream.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;
inline constexpr std::uint64_t kDeflateSlack = 1024;

/// Why the entry described by `stat` cannot be what it claims inside an archive of
/// `archiveSize` bytes, or the empty string when the claim is possible. Only the methods an
/// app package may use (stored and deflate) are accepted: for others no bound is known.
inline std::string Refusal(const zip_stat_t& stat, std::uint64_t archiveSize)
{
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & kNeeded) != kNeeded)
        return "the archive does not say how large the entry is";
    if (stat.comp_size > archiveSize)
        return "the entry claims " + std::to_string(stat.comp_size) + " compressed bytes in an archive of " +
               std::to_string(archiveSize) + " bytes";
    if (stat.comp_method == ZIP_CM_STORE)
    {
        if (stat.size != stat.comp_size)
            return "the stored entry claims " + std::to_string(stat.size) + " bytes but holds " +
                   std::to_string(stat.comp_size);
        return {};
    }
    if (stat.comp_method != ZIP_CM_DEFLATE)
        return "the entry uses compression method " + std::to_string(stat.comp_method) +
               " (only stored and deflate entries are read)";
    if (stat.size > stat.comp_size * kMaxDeflateRatio + kDeflateSlack)
        return "the entry claims " + std::to_string(stat.size) + " bytes from " +
               std::to_string(stat.comp_size) + " compressed bytes, more than deflate can produce";
    return {};
}
/// Reads the first `wanted` bytes of the open entry `file` (of `claimed` bytes) into `out`, then
/// reads on to the entry's end, so that libzip compares the whole entry with its CRC. True
/// when the entry held exactly `claimed` bytes and its CRC matched; otherwise `failure` says
/// why. `out` may hold bytes of a failed read.
inline bool ReadChecked(zip_file_t* file, std::uint8_t* out, std::uint64_t wanted, std::uint64_t claimed,
                        std::string& failure)
{
    std::uint8_t scratch[16384];
    std::uint64_t done = 0;
    for (;;)
    {
        const bool intoOut = done < wanted;
        std::uint8_t* into = intoOut ? out + done : scratch;
        // One byte past the claim is asked for, so that an entry longer than it claims shows.
        const std::uint64_t room =
            intoOut ? wanted - done : std::min<std::uint64_t>(sizeof scratch, claimed - done + 1);
        const zip_int64_t got = zip_fread(file, into, room);
        if (got < 0)
        {
            failure = zip_file_strerror(file);
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        if (done > claimed)
            break;
    }
    if (done != claimed)
    {
        failure = done > claimed
                      ? "the entry holds more than the " + std::to_string(claimed) + " bytes it claims"
                      : "the entry holds " + std::to_string(done) + " bytes where it claims " +
                            std::to_string(claimed);
        return false;
    }
    return true;
}
} // namespace Platform::ZipEntryChecks
