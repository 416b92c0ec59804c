// Asset bundles: loading a texture asset from its bundle (creating the bundle from its bytes and
// decoding the asset) against decoding the PNG it was packed from with libpng, in the same run,
// at two sizes. Then the bundle codec: LZ4 (what bundles use) against zstd on the same content
// (a texture, object templates and a string table), decode speed and ratio.
#include "BenchSupport.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Render/PngEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <lz4.h>
#include <lz4hc.h>
#include <random>
#include <string>
#include <zstd.h>

using namespace Platform;

namespace
{
// Looks at the first character only, so "1" and "10" both count as quick, while an unset or empty
// variable does not.
bool Quick()
{
    const char* quick = std::getenv("APPBRIDGE_BENCH_QUICK");
    return quick && *quick == '1';
}

// Game art: tiles of flat colour, smooth gradients and grainy (painted) texture, with a soft
// alpha edge, so that neither codec sees only the easy or only the hard case.
Bytes GameTexture(int side)
{
    // The fixed seed gives the same pixels on every run, so sizes and ratios can be compared
    // between runs.
    std::mt19937 random(11);
    Bytes rgba(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // Along the top row, x = 0, 64 and 128 give 0, 1 and 2: flat colour, plain gradient,
            // and gradient with grain.
            const int tile = ((x / 64) + (y / 64) * 3) % 3;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
            // Grain runs from -12 to 11, and a random number is drawn only for grainy pixels.
            const int grain = tile == 2 ? static_cast<int>(random() % 24) - 12 : 0;
            const int r = tile == 0 ? 180 : x * 255 / side, g = tile == 0 ? 90 : y * 255 / side,
                      b = tile == 0 ? 40 : (x + y) * 127 / side;
            // Grain can push a dark channel below zero: a green of 0 with grain -12 would wrap to
            // 244 in the cast if it were not clamped.
            p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
            // Alpha climbs in steps of 32 from the top and left edges: x = 3, y = 100 gives 96,
            // and the last soft step is 224 before the full 255.
            p[3] = static_cast<std::uint8_t>(x < 8 || y < 8 ? 32 * std::min(x, y) : 255);
        }
    return rgba;
}

// Packs the same pixels as a bundle and as a PNG before any timing starts, so only loading and
// decoding are measured.
void TextureGoal(int side, int rounds)
{
    const Bytes rgba = GameTexture(side);
    const Bytes png = PngEncoder::Encode(side, side, 4, rgba);
    BundleWriter writer;
    // The name must match the one given to LoadAsset in the timed part.
    writer.AddAsset("hero", BundleFormat::AssetType::Texture, AssetEncoding::EncodeTexture(side, side, rgba));
    const Bytes bundleBytes = writer.Build();

    // One pixel of every result is added here and the sum is printed, so the compiler cannot drop
    // the decoding as unused work.
    std::size_t sink = 0;
    auto paired = BenchSupport::MeasureAlternating(
        rounds,
        [&]
        {
            // Creating the bundle, decoding the asset and unloading all fall within the timed
            // part, so each round starts again from the packed bytes.
            auto bundle = AssetBundle::LoadFromMemory(bundleBytes);
            auto texture = std::static_pointer_cast<Texture>(bundle->LoadAsset("hero"));
            sink += texture->Rgba()[texture->Rgba().size() / 2];
            bundle->Unload();
        },
        [&]
        {
            const DecodedImage image = PngDecoder::DecodeRgba(png);
            sink += image.Rgba[image.Rgba.size() / 2];
        });
    std::printf(
        "texture %dx%d: bundle %zu B, PNG %zu B; bundle load %.3f ms, PNG decode %.3f ms (medians of %d, "
        "alternating; machine shared and busy) [%zu]\n",
        side, side, bundleBytes.size(), png.size(), paired.ProjectSeconds * 1e3, paired.PeerSeconds * 1e3,
        rounds, sink);
    // Ratio is inverted to give a speed-up: a ratio of 0.2 becomes 5.0, which just meets the goal.
    BenchSupport::ReportGoal("texture " + std::to_string(side) + "x" + std::to_string(side) +
                                 " from its bundle vs libpng decode of its PNG (speed-up)",
                             1.0 / paired.Ratio, BenchSupport::Compare::AtLeast, 5.0);
}

struct Sample
{
    std::string Name;
    Bytes Content;
};

std::vector<Sample> CodecSamples()
{
    std::vector<Sample> samples;
    Bytes texture = GameTexture(1024);
    // The sample is the encoded asset as a bundle would store it, not the bare pixels.
    samples.push_back({"texture 1024x1024", AssetEncoding::EncodeTexture(1024, 1024, texture)});
    std::string json =
        R"({"name":"Window","components":[{"type":"Game::Panel","properties":{"title":"Inventory"}}],"children":[)";
    // Slots lie ten to a row, 64 apart: slot 37 is at 448,192. Icon names repeat after 40, which
    // gives the codecs recurring strings, and the first slot takes no leading comma.
    for (int i = 0; i < 300; ++i)
        json += std::string(i ? "," : "") + R"({"name":"Slot)" + std::to_string(i) + R"(","position":[)" +
                std::to_string(i % 10 * 64) + "," + std::to_string(i / 10 * 64) +
                R"(,0],"components":[{"type":"Game::ItemSlot","properties":{"index":)" + std::to_string(i) +
                R"(,"icon":{"asset":"UI/Icons/item)" + std::to_string(i % 40) + R"(.png"}}}]})";
    json += "]}";
    // The 301 objects are the window and its 300 slots, so the label must change with the loop
    // count.
    samples.push_back({"object template (301 objects)",
                       TemplateBinary::EncodeTemplate(TemplateJson::ParseTemplate(json).Root)});
    std::string table;
    std::mt19937 random(5);
    const char* words[] = {"sword",  "shield",  "potion", "of",   "the",
                           "dragon", "ancient", "gold",   "hero", "quest"};
    for (int i = 0; i < 4000; ++i)
    {
        table += "item_" + std::to_string(i) + "=";
        // The 10 is the number of entries in `words`; shortening the array without changing it
        // would read past the end.
        for (int w = 0; w < 6; ++w)
            table += std::string(words[random() % 10]) + " ";
        table += "\n";
    }
    samples.push_back({"string table", Bytes(table.begin(), table.end())});
    return samples;
}

void CodecMeasurement(int rounds)
{
    for (const Sample& sample : CodecSamples())
    {
        const Bytes& in = sample.Content;
        // The bound is the worst-case compressed size, so compression cannot run out of room even
        // on content that does not shrink.
        Bytes lz4(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
        // The size passed as capacity is read before the resize takes effect, so the codec sees
        // the full bound; the buffer is then cut to the bytes produced, which the decoder and the
        // ratio rely on.
        lz4.resize(static_cast<std::size_t>(LZ4_compress_HC(
            reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(lz4.data()),
            static_cast<int>(in.size()), static_cast<int>(lz4.size()), LZ4HC_CLEVEL_DEFAULT)));
        Bytes zstd(ZSTD_compressBound(in.size()));
        zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), in.data(), in.size(), 19));
        // Allocated once and shared by both decoders, so the timings hold no allocation of the
        // output.
        Bytes out(in.size());
        auto paired = BenchSupport::MeasureAlternating(
            rounds,
            [&]
            {
                LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data()),
                                    reinterpret_cast<char*>(out.data()), static_cast<int>(lz4.size()),
                                    static_cast<int>(out.size()));
            },
            [&] { ZSTD_decompress(out.data(), out.size(), zstd.data(), zstd.size()); });
        // Speeds count decoded bytes, in millions: 4 MB decoded in 0.002 s is 2000 MB/s, however
        // small the compressed input was. That keeps the two codecs comparable.
        const double mb = static_cast<double>(in.size()) / 1e6;
        std::printf("codec on %s (%zu B): LZ4-HC ratio %.2f, decode %.0f MB/s; zstd-19 ratio %.2f, decode "
                    "%.0f MB/s\n",
                    sample.Name.c_str(), in.size(), static_cast<double>(in.size()) / lz4.size(),
                    mb / paired.ProjectSeconds, static_cast<double>(in.size()) / zstd.size(),
                    mb / paired.PeerSeconds);
        BenchSupport::ReportGoal("LZ4 decode speed over zstd on " + sample.Name, 1.0 / paired.Ratio,
                                 BenchSupport::Compare::AtLeast, 1.5);
    }
}
} // namespace

int main()
{
    // Both counts are odd, so a median is a single middle round: the 4th of 7 or the 11th of 21.
    const int rounds = Quick() ? 7 : 21;
    TextureGoal(512, rounds);
    TextureGoal(1024, rounds);
    CodecMeasurement(rounds);
    return 0;
}
