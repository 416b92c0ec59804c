/*
 * Builds deltas between two byte strings and checks that decoding one against the same base gives
 * back the target, in a single call or in pieces, and that deltas can be exchanged with the zstd
 * command. Random supplies seeded bytes that hardly compress, and Edit derives a target from them,
 * so a small delta can only come from matches against the base. Make produces the delta, then
 * Apply or an Applier decodes it for an output of known size. Damaged deltas and wrong sizes must
 * end in a FormatError.
 */
#include "appbridge/Platform/Codec/ZstdPatch.h"

#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
namespace fs = std::filesystem;
using Platform::ZstdPatch;

// The standard fixes the sequence of mt19937, so a seed gives the same bytes in each run and a
// failure can be repeated.
Platform::Bytes Random(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Platform::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// `base` with a run of new bytes written over the middle and a few inserted near the end.
Platform::Bytes Edit(Platform::Bytes base, std::size_t changed, unsigned seed)
{
    // `changed` must be at least 100, because the insertion takes the first 100 fresh bytes, and
    // at most half of `base`, or the copy would run past its end.
    const Platform::Bytes fresh = Random(changed, seed);
    std::copy(fresh.begin(), fresh.end(), base.begin() + static_cast<std::ptrdiff_t>(base.size() / 2));
    // With a base of 1,048,576 bytes the overwrite starts at 524,288 and the insertion at 917,504.
    // The result is 100 bytes longer, so the tail no longer lines up with the base.
    base.insert(base.end() - static_cast<std::ptrdiff_t>(base.size() / 8), fresh.begin(),
                fresh.begin() + 100);
    return base;
}

// The zstd command, where the machine has it: the oracle of the patch format.
bool HaveZstd()
{
    return std::system("zstd --version >/dev/null 2>&1") == 0;
}

TEST(ZstdPatch, ADeltaCostsWhatChangedAndRebuildsTheTarget)
{
    const Platform::Bytes base = Random(1 << 20, 1);
    const Platform::Bytes target = Edit(base, 4000, 2);
    const Platform::Bytes delta = ZstdPatch::Make(base, target, 19);
    // The bound adds the 4,000 overwritten bytes, the 100 inserted ones and 200 for framing and
    // match data, against a target of about a megabyte.
    EXPECT_LT(delta.size(), 4000u + 100u + 200u);
    EXPECT_EQ(ZstdPatch::TargetSize(delta), target.size());
    EXPECT_EQ(ZstdPatch::Apply(base, delta, target.size()), target);
}

TEST(ZstdPatch, AppliesPieceByPieceIntoTheOutput)
{
    const Platform::Bytes base = Random(300000, 3);
    const Platform::Bytes target = Edit(base, 20000, 4);
    const Platform::Bytes delta = ZstdPatch::Make(base, target, 3);
    // Pieces of one byte split every multi-byte field of the delta, and the last size feeds it all
    // in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, delta.size()})
    {
        Platform::Bytes out(target.size());
        ZstdPatch::Applier applier(base, out);
        std::size_t produced = 0;
        // The final piece is cut to what remains, since `delta.size()` need not be a multiple of
        // `piece`.
        for (std::size_t at = 0; at < delta.size(); at += piece)
            produced +=
                applier.Feed(Platform::ByteView(delta).subspan(at, std::min(piece, delta.size() - at)));
        applier.Finish();
        EXPECT_EQ(produced, target.size()) << piece;
        EXPECT_EQ(out, target) << piece;
    }
}

// The output must be exactly the size the caller expects, and a damaged delta never passes.
TEST(ZstdPatch, RefusesADeltaThatDoesNotMakeTheExpectedSize)
{
    const Platform::Bytes base = Random(100000, 5);
    const Platform::Bytes target = Edit(base, 3000, 6);
    const Platform::Bytes delta = ZstdPatch::Make(base, target, 3);
    // The target holds 100,100 bytes, so expecting 100,099 or 100,101 must fail although the delta
    // itself is intact.
    EXPECT_THROW(ZstdPatch::Apply(base, delta, target.size() - 1), Platform::FormatError);
    EXPECT_THROW(ZstdPatch::Apply(base, delta, target.size() + 1), Platform::FormatError);
    EXPECT_THROW(ZstdPatch::Apply(base, Platform::ByteView(delta).first(delta.size() / 2), target.size()),
                 Platform::FormatError);
    // The delta is complete here, and one byte left over after it is enough for a refusal.
    Platform::Bytes longer = delta;
    longer.push_back(0);
    EXPECT_THROW(ZstdPatch::Apply(base, longer, target.size()), Platform::FormatError);
    EXPECT_THROW(ZstdPatch::Apply(base, Random(500, 7), target.size()), Platform::FormatError);
    // Asking for the size of bytes that are no delta gives an empty optional, where Apply throws.
    EXPECT_EQ(ZstdPatch::TargetSize(Random(500, 7)), std::nullopt);
}

TEST(ZstdPatch, EmptyTargetsAndBases)
{
    const Platform::Bytes some = Random(1000, 8);
    // An empty target still has a delta, which decodes to nothing. With an empty base there is
    // nothing to match, so the delta carries all 1,000 bytes itself.
    EXPECT_EQ(ZstdPatch::Apply(some, ZstdPatch::Make(some, {}, 3), 0), Platform::Bytes{});
    EXPECT_EQ(ZstdPatch::Apply({}, ZstdPatch::Make({}, some, 3), some.size()), some);
}

// Both ways with the zstd command: its --patch-from patches apply here, and these deltas
// decode with its -d --patch-from.
TEST(ZstdPatch, SpeaksTheFormatOfTheZstdCommand)
{
    if (!HaveZstd())
        GTEST_SKIP() << "no zstd command";
    TestSupport::TempDir dir;
    const Platform::Bytes base = Random(2 << 20, 9);
    const Platform::Bytes target = Edit(base, 10000, 10);
    TestSupport::WriteBytes(dir.Path() / "base", base);
    TestSupport::WriteBytes(dir.Path() / "target", target);
    const std::string d = dir.Path().string();
    // A failed command stops the test here, before its output file is read.
    ASSERT_EQ(
        std::system(("zstd -q -f --patch-from=" + d + "/base " + d + "/target -o " + d + "/cli.zst").c_str()),
        0);
    EXPECT_EQ(ZstdPatch::Apply(base, TestSupport::ReadBytes(dir.Path() / "cli.zst"), target.size()), target);

    TestSupport::WriteBytes(dir.Path() / "ours.zst", ZstdPatch::Make(base, target, 19));
    ASSERT_EQ(
        std::system(
            ("zstd -q -d -f --patch-from=" + d + "/base " + d + "/ours.zst -o " + d + "/rebuilt").c_str()),
        0);
    EXPECT_EQ(TestSupport::ReadBytes(dir.Path() / "rebuilt"), target);
}
} // namespace
