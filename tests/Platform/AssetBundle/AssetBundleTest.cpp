/*
 * Checks bundles from the caller's side: loading by name and type, unloading, destroying,
 * refusals, background loads and lifetime at process exit, along with PNG decoding. ContentBundle
 * builds the three assets that the loading tests share, and Gradient gives pixels with known
 * values. Background work finishes on worker threads while the engine's clock is virtual, so
 * waiting means running frames with short real sleeps, up to a limit. WritePng drives libpng
 * directly to get depths, tags and interlacing under the test's control. Tests that limit memory
 * or end the process run in a child and report through its exit code.
 */
#include "appbridge/Platform/AssetBundle/AssetBundle.h"

#include "BundleSamples.h"
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "TestComponents.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Render/PngEncoder.h"

#include <atomic>
#include <csetjmp>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace Platform;
using BundleFormat::AssetType;

namespace
{
// Makes row-major RGBA with a different formula per channel, so swapped axes or channels show up
// in a comparison. For 8 x 4, the pixel at x = 1, y = 2 is 31, 127, 3, 200: 255 / 8 and 510 / 4
// cut to whole numbers, then 1 ^ 2. Alpha stays at 200, so a decoder that forces it opaque is
// caught too.
Bytes Gradient(int width, int height)
{
    Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : {x * 255 / width, y * 255 / height, (x ^ y) & 0xFF, 200})
                rgba.push_back(static_cast<std::uint8_t>(c));
    return rgba;
}

// Each asset goes in already encoded, since the writer takes bytes: the texture from raw pixels,
// the template parsed from JSON and encoded again as binary. The speed of 3 is read back later
// from an instance.
Bytes ContentBundle()
{
    BundleWriter writer;
    writer.AddAsset("hero", AssetType::Texture, AssetEncoding::EncodeTexture(8, 4, Gradient(8, 4)));
    writer.AddAsset("strings", AssetType::Text, BundleSamples::TextBytes("hello=Hello"));
    writer.AddAsset(
        "window", AssetType::ObjectTemplate,
        TemplateBinary::EncodeTemplate(
            TemplateJson::ParseTemplate(
                R"({"name":"Window","components":[{"type":"AssetTests::Spinner","properties":{"speed":3}}]})")
                .Root));
    return writer.Build();
}

// Runs frames until `operation` is done; the number of frames it took.
int FramesUntilDone(const AsyncOperation& operation, int limit = 600)
{
    // Stays 0 when the operation is already done. Reaching the limit is not a failure here, so
    // callers check IsDone or the result themselves; 600 frames give the workers at least 600 ms
    // of real time.
    int frames = 0;
    while (!operation.IsDone() && frames < limit)
    {
        Platform::Engine::RunFrame();
        ++frames;
        // Worker threads do the work; the virtual clock does not wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frames;
}

class AssetBundleTest : public TestSupport::EngineFixture
{
};
} // namespace

TEST_F(AssetBundleTest, LoadsAssetsByNameAndTypeAndHandsOutOneObjectPerAsset)
{
    auto bundle = AssetBundle::LoadFromMemory(ContentBundle());
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->HoldsScenes());
    EXPECT_EQ(bundle->AssetNames(), (std::vector<std::string>{"hero", "strings", "window"}));

    // Keeping `texture` matters for the identity check below: the second load has to give the
    // object that is still alive.
    auto texture = std::dynamic_pointer_cast<Texture>(bundle->LoadAsset("Hero"));
    ASSERT_TRUE(texture) << "names compare lower-cased";
    EXPECT_EQ(texture->Width(), 8);
    EXPECT_EQ(texture->Height(), 4);
    // This form of std::equal reads as many bytes from the gradient as the texture has, so it
    // leans on the size checks above: 8 x 4 pixels of 4 bytes, 128 in all.
    EXPECT_TRUE(std::equal(texture->Rgba().begin(), texture->Rgba().end(), Gradient(8, 4).begin()));
    EXPECT_EQ(texture->Name(), "hero");
    EXPECT_EQ(bundle->LoadAsset("hero"), texture) << "the same asset while it lives";

    EXPECT_TRUE(bundle->LoadAsset("hero", TypeRegistry::Of<Texture>()));
    EXPECT_TRUE(bundle->LoadAsset("hero", TypeRegistry::Of<Asset>())) << "a base type matches";
    EXPECT_FALSE(bundle->LoadAsset("hero", TypeRegistry::Of<TextAsset>())) << "a type the asset lacks";
    EXPECT_FALSE(bundle->LoadAsset("nothing"));
    auto text = std::dynamic_pointer_cast<TextAsset>(bundle->LoadAsset("strings"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "hello=Hello");

    auto window = std::dynamic_pointer_cast<ObjectTemplate>(bundle->LoadAsset("window"));
    ASSERT_TRUE(window);
    // Reading the property from a live component covers the JSON, the binary template and the
    // instantiation with one value.
    auto instance = window->Instantiate(nullptr);
    EXPECT_EQ(instance->GetComponent<AssetTests::Spinner>()->Speed, 3);
}

TEST_F(AssetBundleTest, UnloadKeepsTheAssetsTakenAndDestroyFreesThemAtOnce)
{
    auto bundle = AssetBundle::LoadFromMemory(ContentBundle());
    auto texture = std::dynamic_pointer_cast<Texture>(bundle->LoadAsset("hero"));
    // Just the bundle goes here: the texture taken earlier keeps its 128 bytes until DestroyAsset
    // below empties it.
    bundle->Unload();
    EXPECT_TRUE(bundle->IsDestroyed());
    EXPECT_FALSE(bundle->LoadAsset("strings")) << "an unloaded bundle loads nothing";
    EXPECT_TRUE(bundle->AssetNames().empty());
    ASSERT_TRUE(IsAlive(texture));
    EXPECT_EQ(texture->Rgba().size(), 8u * 4 * 4) << "the asset keeps its data";

    DestroyAsset(texture);
    EXPECT_TRUE(texture->IsDestroyed());
    EXPECT_TRUE(texture->Rgba().empty());

    // A destroyed asset is loaded anew by a later load.
    auto again = AssetBundle::LoadFromMemory(ContentBundle());
    auto first = again->LoadAsset("hero");
    // `first` still holds the destroyed object, so its address cannot be reused and the inequality
    // below really means a new object.
    DestroyAsset(first);
    auto second = again->LoadAsset("hero");
    EXPECT_NE(second, first);
    EXPECT_TRUE(IsAlive(second));
}

TEST_F(AssetBundleTest, RefusedDataYieldsNoBundleAndAWarning)
{
    // One flipped bit in the middle is enough for a refusal. Data that is no bundle at all ends
    // the same way for the caller, with a null result and no exception.
    Bytes damaged = ContentBundle();
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_FALSE(AssetBundle::LoadFromMemory(damaged));
    EXPECT_FALSE(AssetBundle::LoadFromMemory(BundleSamples::TextBytes("not a bundle")));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Warning, "not an asset bundle"));

    // A refusal on a worker must still finish the request, or a task waiting for it would never go
    // on.
    auto request = AssetBundle::LoadFromMemoryAsync(damaged);
    FramesUntilDone(*request);
    ASSERT_TRUE(request->IsDone());
    EXPECT_FALSE(request->Bundle());
}

TEST_F(AssetBundleTest, AsyncCreationAndAssetLoadsCompleteOnLaterFramesForWaitingTasks)
{
    auto host = SceneObject::Create("Host")->AddComponent<TestSupport::TaskHost>();
    std::shared_ptr<AssetBundle> bundle;
    std::shared_ptr<Object> asset;
    int step = 0;
    // The lambda captures nothing and takes the locals as reference parameters. A coroutine keeps
    // its parameters in its frame but not the closure, which here is a temporary gone after this
    // statement, so captures would dangle at the first resume.
    host->StartTask(
        [](std::shared_ptr<AssetBundle>& bundle, std::shared_ptr<Object>& asset, int& step) -> FrameTask
        {
            auto create = AssetBundle::LoadFromMemoryAsync(ContentBundle());
            step = 1;
            co_await create;
            bundle = create->Bundle();
            auto load = bundle->LoadAssetAsync("HERO", TypeRegistry::Of<Texture>());
            co_await load;
            asset = load->Asset();
            step = 2;
        }(bundle, asset, step));
    // The first step runs inside the start call; it goes on at once only if the worker has
    // already finished the parse, which the test cannot rule out.
    EXPECT_GE(step, 1) << "the first step runs inside the start call";

    // Two waits have to pass, the creation and then the asset load, and both depend on a worker,
    // hence the real sleep. The task sets `step` to 2 at its end; the frame limit keeps a lost
    // wake-up from hanging the test.
    for (int frame = 0; frame < 600 && step != 2; ++frame)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(step, 2);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(std::dynamic_pointer_cast<Texture>(asset));

    // A load under way when its bundle is unloaded still delivers its asset.
    auto unloading = AssetBundle::LoadFromMemory(ContentBundle());
    // Asked for before Unload, which sets it apart from the null result of a load asked for
    // afterwards.
    auto late = unloading->LoadAssetAsync("strings");
    unloading->Unload();
    FramesUntilDone(*late);
    EXPECT_TRUE(std::dynamic_pointer_cast<TextAsset>(late->Asset()));

    // A request for an asset already handed out, or one there is none of, is done at once.
    auto loaded = bundle->LoadAssetAsync("hero");
    // `asset` still holds the texture from the task, so there is nothing left to decode and no
    // frame has to run.
    EXPECT_TRUE(loaded->IsDone());
    EXPECT_EQ(loaded->Asset(), asset);
    auto missing = bundle->LoadAssetAsync("nothing");
    EXPECT_TRUE(missing->IsDone());
    EXPECT_FALSE(missing->Asset());
}

TEST_F(AssetBundleTest, PngDecoderGivesTheRgbaThePngWasEncodedFrom)
{
    // 33 x 17 is no multiple of a usual alignment, so a wrong row length would shift the later
    // rows and fail the comparison.
    const Bytes rgba = Gradient(33, 17);
    const DecodedImage image = PngDecoder::DecodeRgba(PngEncoder::Encode(33, 17, 4, rgba));
    EXPECT_EQ(image.Width, 33);
    EXPECT_EQ(image.Height, 17);
    EXPECT_EQ(image.Rgba, rgba);
    // Drops each fourth byte, turning 2244 bytes into 1683; the decoder has to supply the missing
    // alpha itself.
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    const DecodedImage opaque = PngDecoder::DecodeRgba(PngEncoder::Encode(33, 17, 3, rgb));
    EXPECT_EQ(opaque.Rgba[3], 255) << "RGB sources get an opaque alpha";
    EXPECT_THROW(PngDecoder::DecodeRgba(BundleSamples::TextBytes("no png")), FormatError);
}

namespace
{
// A PNG image as libpng writes it: `Samples` holds the samples of each row in order (as many
// per pixel as the colour type has), `Gamma` adds a gAMA chunk, `Srgb` an sRGB chunk.
struct PngSource
{
    const char* Name;
    png_uint_32 Width;
    png_uint_32 Height;
    int ColourType;
    int BitDepth;
    // One element per sample whatever the bit depth; WritePng does the packing. For a palette
    // image these are palette indices.
    std::vector<std::uint16_t> Samples;
    // Zero leaves the chunk out; 1.0 tags the samples as linear.
    double Gamma = 0;
    bool Srgb = false;
    bool Interlaced = false;
    std::vector<png_color> Palette = {};
    // Alpha per palette entry, in palette order. It is written without a transparent colour, so it
    // serves palette images only.
    std::vector<png_byte> Transparency = {};
};

// The write callback of libpng, called with each piece of output. The io pointer is the vector
// given to png_set_write_fn, which must live until writing ends.
void AppendPng(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Packs the samples into PNG rows, sets the chunks the source asks for and lets libpng write into
// `out`. It throws when libpng reports an error, and `at` throws when there are fewer samples than
// the size and colour type call for.
Bytes WritePng(const PngSource& source)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = source.ColourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : source.ColourType == PNG_COLOR_TYPE_RGB        ? 3
                         : source.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                          : 1;
    const std::size_t perRow = std::size_t{source.Width} * channels;
    // Rounds the bits of a row up to whole bytes: four 2-bit pixels need (4 x 2 + 7) / 8 = 1 byte.
    // The rows must start as zero because samples below 16 bits are OR-ed in.
    std::vector<Bytes> rows(source.Height, Bytes((perRow * source.BitDepth + 7) / 8));
    for (png_uint_32 y = 0; y < source.Height; ++y)
        for (std::size_t i = 0; i < perRow; ++i)
        {
            const std::uint16_t sample = source.Samples.at(y * perRow + i);
            // PNG stores 16-bit samples high byte first. Smaller ones fill each byte from its top
            // bits: the 4-bit samples 1 and 0 are shifted by 4 and 0 and give 0x10, and the 2-bit
            // samples 0, 1, 2, 3 give 0x1B.
            if (source.BitDepth == 16)
            {
                rows[y][2 * i] = static_cast<png_byte>(sample >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(sample);
            }
            else
                rows[y][i * source.BitDepth / 8] |= static_cast<png_byte>(
                    sample << (8 - source.BitDepth - static_cast<int>(i * source.BitDepth % 8)));
        }
    std::vector<png_bytep> rowPointers;
    for (Bytes& row : rows)
        rowPointers.push_back(row.data());
    // An error in libpng jumps back to here. The vectors are made before this point, so a jump
    // skips none of their destructors, and the structs are freed before the exception goes out.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, source.Width, source.Height, source.BitDepth, source.ColourType,
                 source.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!source.Palette.empty())
        png_set_PLTE(png, info, source.Palette.data(), static_cast<int>(source.Palette.size()));
    if (!source.Transparency.empty())
        png_set_tRNS(png, info, source.Transparency.data(), static_cast<int>(source.Transparency.size()),
                     nullptr);
    if (source.Gamma > 0)
        png_set_gAMA(png, info, source.Gamma);
    if (source.Srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Writes the chunks set so far, so palette, transparency and gamma have to be set before it.
    // png_write_image then runs the interlace passes itself.
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
} // namespace

// Textures hold colours as stored, not light: no gamma conversion whatever the file says, and
// 16-bit samples scaled to the nearest 8-bit value, round(v x 255 / 65535).
TEST_F(AssetBundleTest, PngDecoderKeepsStoredValuesAtEveryDepthAndGammaTag)
{
    struct Case
    {
        PngSource Source;
        Bytes Rgba;
    };
    // Scaling by 255 / 65535 is dividing by 257: 0x8000 is 127.502 and gives 128, 0x4000 is 63.75
    // and gives 64, 0xC000 is 191.25 and gives 191. The rounding case sits on both sides of a
    // half, with 0x80 at 0.498 and 0x81 at 0.502. Two-bit grey grows by 85 a step. The interlaced
    // image has marks in its first and last two pixels, so a misplaced pass shows.
    const Case cases[] = {
        {{"16-bit grey, untagged", 4, 1, PNG_COLOR_TYPE_GRAY, 16, {0x8000, 0x4000, 0xC000, 0xFFFF}},
         {128, 128, 128, 255, 64, 64, 64, 255, 191, 191, 191, 255, 255, 255, 255, 255}},
        {{"16-bit grey, rounding", 3, 1, PNG_COLOR_TYPE_GRAY, 16, {0x0080, 0x0081, 0x0000}},
         {0, 0, 0, 255, 1, 1, 1, 255, 0, 0, 0, 255}},
        {{"16-bit RGBA, untagged", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0x8000, 0x4000, 0xC000, 0x8000}},
         {128, 64, 191, 128}},
        {{"16-bit RGB, tagged linear", 1, 1, PNG_COLOR_TYPE_RGB, 16, {0x8000, 0x4000, 0xC000}, 1.0},
         {128, 64, 191, 255}},
        {{"16-bit grey and alpha, sRGB", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x4000, 0xC000}, 0, true},
         {64, 64, 64, 191}},
        {{"8-bit RGB, tagged linear", 2, 1, PNG_COLOR_TYPE_RGB, 8, {128, 64, 191, 10, 20, 30}, 1.0},
         {128, 64, 191, 255, 10, 20, 30, 255}},
        {{"8-bit RGBA, tagged gamma 1/2.2", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {128, 64, 191, 7}, 1 / 2.2},
         {128, 64, 191, 7}},
        {{"2-bit grey", 4, 1, PNG_COLOR_TYPE_GRAY, 2, {0, 1, 2, 3}},
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {{"4-bit palette with transparency, tagged linear",
          2,
          1,
          PNG_COLOR_TYPE_PALETTE,
          4,
          {1, 0},
          1.0,
          false,
          false,
          {{10, 20, 30}, {128, 64, 191}},
          {255, 100}},
         {128, 64, 191, 100, 10, 20, 30, 255}},
        {{"16-bit RGB, interlaced",
          3,
          3,
          PNG_COLOR_TYPE_RGB,
          16,
          {0x8000, 0x4000, 0xC000, 0, 0, 0, 0, 0, 0, 0,      0,      0,      0,     0,
           0,      0,      0,      0, 0, 0, 0, 0, 0, 0xFFFF, 0x8000, 0x4000, 0xC000},
          0,
          false,
          true},
         {128, 64,  191, 255, 0, 0,   0, 255, 0, 0,   0, 255, 0,   0,   0,   255, 0,   0,
          0,   255, 0,   0,   0, 255, 0, 0,   0, 255, 0, 0,   255, 255, 128, 64,  191, 255}},
    };
    for (const Case& c : cases)
    {
        const DecodedImage image = PngDecoder::DecodeRgba(WritePng(c.Source));
        EXPECT_EQ(image.Width, static_cast<int>(c.Source.Width)) << c.Source.Name;
        EXPECT_EQ(image.Height, static_cast<int>(c.Source.Height)) << c.Source.Name;
        EXPECT_EQ(image.Rgba, c.Rgba) << c.Source.Name;
    }
}

namespace
{
// Exits 0 when decoding `png` is refused, for claiming more pixels than it holds, in a process
// that may map only 256 MiB more than it has now.
[[noreturn]] void DecodeWithLittleRoom(const Bytes& png)
{
    // The exit codes tell the outcomes apart: 2 when the limit could not be set, 3 when the image
    // was decoded, 4 for another format error and 5 when the allocation was tried and failed.
    // _Exit ends the child at once, without exit handlers or static destructors.
    if (!TestSupport::LimitAddressSpaceGrowth(256u << 20))
        std::_Exit(2);
    try
    {
        PngDecoder::DecodeRgba(png);
        std::_Exit(3);
    }
    catch (const FormatError& error)
    {
        std::_Exit(
            std::string(error.what()).find("than its compressed data can hold") != std::string::npos ? 0 : 4);
    }
    catch (const std::bad_alloc&)
    {
        std::_Exit(5);
    }
}
} // namespace

// A header may claim any size: a small file claiming 16384 x 16384 is refused before the image
// gets the memory the claim asks for (1 GiB).
TEST_F(AssetBundleTest, PngDecoderGivesNoMemoryToPixelsTheDataCannotHold)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    PngSource source{
        "small", 16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector<std::uint16_t>(16 * 16 * 4, 0)};
    Bytes png = WritePng(source);
    // Decoded once unchanged, so that the later refusal can only come from the edited size.
    ASSERT_EQ(PngDecoder::DecodeRgba(png).Rgba.size(), 16u * 16 * 4);
    // The header chunk follows the signature: length, "IHDR", width, height, ..., CRC-32.
    png_save_uint_32(png.data() + 16, 16384);
    png_save_uint_32(png.data() + 20, 16384);
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and sits
    // at offset 29. With a stale one the file could be refused for that alone, without reaching
    // the size check.
    png_save_uint_32(png.data() + 29, static_cast<png_uint_32>(::crc32(0, png.data() + 12, 17)));
    // In this style the child starts the test binary afresh and runs this test up to the death
    // statement, so it inherits no locks held by worker threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DecodeWithLittleRoom(png), testing::ExitedWithCode(0), "");
}

TEST_F(AssetBundleTest, AsyncCreationMakesItsDataOnTheWorkerAndAFaultThereYieldsNoBundle)
{
    const std::thread::id caller = std::this_thread::get_id();
    // Written on a worker and read by the test, hence atomic. The lambda refers to locals, so the
    // request has to finish before the test body ends.
    std::atomic<bool> madeElsewhere{false};
    auto made = AssetBundle::LoadFromMemoryAsync(
        [&]
        {
            madeElsewhere = std::this_thread::get_id() != caller;
            return ContentBundle();
        });
    FramesUntilDone(*made);
    ASSERT_TRUE(made->Bundle());
    EXPECT_TRUE(made->Bundle()->Contains("hero"));
    EXPECT_TRUE(madeElsewhere.load()) << "the data is made on a worker thread";

    // The exception is thrown on the worker, where the test cannot catch it, so it has to end as a
    // finished request without a bundle.
    auto faulted = AssetBundle::LoadFromMemoryAsync([]() -> Bytes { throw FormatError("cannot unpack"); });
    FramesUntilDone(*faulted);
    ASSERT_TRUE(faulted->IsDone());
    EXPECT_FALSE(faulted->Bundle());
}

namespace
{
// Made when the test binary is loaded, so destroyed at exit after every static made on first
// use: the scene bundle list, the main scene and the shared pool.
std::shared_ptr<AssetBundle> g_SceneBundleHeldToExit;
} // namespace

// A scene bundle still alive when the process ends, and more being made on the pool then: the
// list of loaded scene bundles outlives them all. Under the address sanitizer a freed list
// ends the child with a report (and an exit status other than 0).
TEST(AssetBundleExitTest, SceneBundlesAliveOrBeingMadeAtExitFindTheirListStillThere)
{
    // Starting the binary afresh also gives the child an empty list, which the check for a size of
    // exactly 1 counts on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The main scene, the pool and the list are first used in here, after the global was made, so
    // the global outlives them. The sixteen requests are dropped unwaited, so some may still be
    // under way when std::exit runs the static destructors, which _Exit would skip. Status 1 means
    // that the first bundle was not made or not listed.
    EXPECT_EXIT(
        {
            Scene::Main();
            const auto sceneBundle = []
            {
                BundleWriter writer;
                writer.SetHoldsScenes(true);
                writer.AddAsset("level", AssetType::Scene, {});
                return writer.Build();
            };
            const auto first = AssetBundle::LoadFromMemoryAsync(sceneBundle());
            while (!first->IsDone())
                std::this_thread::yield();
            g_SceneBundleHeldToExit = first->Bundle();
            const bool made =
                g_SceneBundleHeldToExit != nullptr && AssetBundle::LoadedSceneBundles().size() == 1;
            for (int i = 0; i < 16; ++i)
                AssetBundle::LoadFromMemoryAsync(sceneBundle());
            std::exit(made ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
