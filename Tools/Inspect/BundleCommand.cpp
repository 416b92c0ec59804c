// bundle: lists an asset bundle and writes its assets out.

#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "StoredBundle.h"
#include "TemplateSource.h"
#include "ToolFiles.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Render/PngEncoder.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace Inspect
{
namespace
{
using Platform::BundleFormat::AssetType;

// A name out of a bundle becomes a file name only when it cannot reach outside the folder.
bool IsPlainFileName(const std::string& name)
{
    // The length 3 is passed explicitly because the set holds a NUL character, at which a plain C
    // string would end. With it, "a/b", "a\b" and a name with an embedded NUL are all rejected,
    // while "a.b" passes.
    return name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The suffix is appended to the asset's name when it is extracted. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a new asset type; a value outside
// the listed ones gets the empty string and its file keeps the bare name.
const char* Extension(AssetType type)
{
    switch (type)
    {
    case AssetType::ObjectTemplate:
        return ".prefab.json";
    case AssetType::Texture:
        return ".png";
    case AssetType::Text:
        return ".txt";
    case AssetType::Binary:
        return ".bytes";
    case AssetType::Scene:
        return ".scene.json";
    }
    return "";
}

// The asset in the form it was packed from: templates and scenes in their JSON source form,
// textures as PNG, texts and binary data as they are.
Platform::Bytes SourceForm(const Platform::Asset& asset)
{
    // A pointer dynamic_cast gives null for another type, so each test doubles as the type check.
    // The texture case returns at once because the encoder already yields bytes; 4 is the number
    // of bytes per RGBA pixel.
    if (const auto* texture = dynamic_cast<const Platform::Texture*>(&asset))
        return Platform::PngEncoder::Encode(texture->Width(), texture->Height(), 4, texture->Rgba());
    // The text branches fill this string and share the conversion to bytes at the end. An asset
    // that matches no branch leaves it empty and so yields zero bytes.
    std::string text;
    if (const auto* prefab = dynamic_cast<const Platform::ObjectTemplate*>(&asset))
        text = TemplateSourceText(prefab->Root());
    else if (const auto* scene = dynamic_cast<const Platform::SceneAsset*>(&asset))
        text = SceneSourceText(scene->Description());
    else if (const auto* textAsset = dynamic_cast<const Platform::TextAsset*>(&asset))
        text = textAsset->Text();
    else if (const auto* binary = dynamic_cast<const Platform::BinaryAsset*>(&asset))
        return Platform::Bytes(binary->Data().begin(), binary->Data().end());
    return Platform::Bytes(text.begin(), text.end());
}

// The result is glued to the end of the asset's row in the listing, which is why it brings its own
// leading tab. A texture 64 wide and 32 high gives a tab and "64x32"; types without details give
// an empty string and leave the row as it was.
std::string Details(const Platform::Asset& asset)
{
    if (const auto* texture = dynamic_cast<const Platform::Texture*>(&asset))
        return "\t" + std::to_string(texture->Width()) + "x" + std::to_string(texture->Height());
    if (const auto* scene = dynamic_cast<const Platform::SceneAsset*>(&asset))
        return "\tscene \"" + scene->Description().Name + "\", " +
               std::to_string(scene->Description().Roots.size()) + " root objects";
    return "";
}

// Lists the bundle and, when `extract` holds a folder, writes the assets there in the same pass. A
// fault in one asset is counted and the loop goes on, so one run reports them all; a refused
// bundle or an exception ends the run.
int RunBundle(const std::string& file, std::optional<std::int32_t> seed,
              const std::optional<std::string>& extract)
{
    try
    {
        // A seed of 0 given on the command line counts as given, since only an absent option falls
        // back to the settings. The settings are consulted in either case, because value_or
        // evaluates its argument first.
        const std::int32_t bundleSeed = seed.value_or(Platform::ScramblerSeeds::AssetBundleSeed());
        const OpenedBundle opened = OpenBundle(ReadWholeFile(file), EncryptionUtils::XOR(bundleSeed), true);
        if (!opened.Reader)
        {
            // The seed hint is added for a bad magic only, as unscrambling with the wrong seed
            // garbles the leading bytes. The temporary string behind c_str() lives until the whole
            // fprintf call has finished, so the pointer stays valid.
            std::fprintf(stderr, "appbridge-inspect bundle: %s is not an asset bundle: %s%s\n", file.c_str(),
                         Platform::Describe(opened.Refusal),
                         opened.Refusal == Platform::BundleRefusal::BadMagic
                             ? (" (unscrambled with seed " + std::to_string(bundleSeed) +
                                "; the file may have been packed with another seed)")
                                   .c_str()
                             : "");
            return ToolCommandLine::ExitFailure;
        }
        // This refers into `opened`, which must therefore stay alive for as long as the reader is
        // used.
        const Platform::BundleReader& reader = *opened.Reader;
        std::printf("%s: asset bundle, %s, holds scenes: %s\n", file.c_str(),
                    opened.Scrambled ? ("unscrambled with seed " + std::to_string(bundleSeed)).c_str()
                                     : "not scrambled",
                    reader.HoldsScenes() ? "yes" : "no");
        std::printf("dependencies: %zu\n", reader.Dependencies().size());
        for (const auto& dependency : reader.Dependencies())
            std::printf("  %s\n", dependency.c_str());
        std::printf("assets: %zu (name, type, bytes, stored bytes, codec)\n", reader.Entries().size());

        // The folder has to exist before the first write. One that is already there is no error,
        // and a failure to create it throws to the handler below.
        if (extract)
            std::filesystem::create_directories(*extract);
        std::size_t faults = 0;
        for (const auto& entry : reader.Entries())
        {
            std::string fault;
            // Each asset is loaded even for a plain listing, so the listing also checks that the
            // contents can be read.
            const auto asset = LoadAsset(reader, entry, fault);
            // The row is printed before the load result is tested, so an asset that fails still
            // shows its entry data. The casts make the sizes match %llu on platforms where the
            // 64-bit type is unsigned long.
            std::printf("  %s\t%s\t%llu\t%llu\t%s%s\n", entry.Name.c_str(), AssetTypeName(entry.Type),
                        static_cast<unsigned long long>(entry.Size),
                        static_cast<unsigned long long>(entry.StoredSize),
                        entry.Codec == Platform::BundleFormat::Codec::Lz4 ? "lz4" : "stored",
                        asset ? Details(*asset).c_str() : "");
            if (!asset)
            {
                std::printf("    does not load: %s\n", fault.c_str());
                ++faults;
                continue;
            }
            // A plain listing stops here, so an unsuitable name counts as a fault only when
            // extracting: an asset called "a/b" lists with success but makes an extraction exit
            // with failure.
            if (!extract)
                continue;
            if (!IsPlainFileName(entry.Name))
            {
                std::printf("    not extracted: its name is no plain file name\n");
                ++faults;
                continue;
            }
            // The extension is appended to the name, not substituted, so a text asset "a.b"
            // becomes "a.b.txt" and keeps its own dot part.
            const auto path = std::filesystem::path(*extract) / (entry.Name + Extension(entry.Type));
            WriteWholeFile(path.string(), SourceForm(*asset));
        }
        // With no faults, no entry was skipped, so the number of entries is also the number of
        // assets written.
        if (extract && faults == 0)
            std::printf("extracted %zu assets into %s\n", reader.Entries().size(), extract->c_str());
        return faults == 0 ? ToolCommandLine::ExitSuccess : ToolCommandLine::ExitFailure;
    }
    catch (const std::exception& error)
    {
        // Read and write errors end up here as well. Assets written before the exception stay in
        // the folder, as nothing here removes them.
        std::fprintf(stderr, "appbridge-inspect bundle: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

Command AddBundleCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::optional<std::string> Extract;
        std::string File;
    };
    // The options below bind to these fields by reference and are filled during parsing, after
    // this function has returned. The copy of the shared pointer in the returned lambda keeps them
    // alive until the command has run.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "bundle", "list an asset bundle and write its assets out",
        "Reads the asset bundle FILE, as a store holds it (scrambled with the bundle scrambler) or\n"
        "as built, checks it as the engine does, and lists whether it holds scenes, its\n"
        "dependencies, and for every asset its name, type, size, stored size and codec (and a\n"
        "texture's width and height). With --extract, writes each asset into DIR as NAME plus an\n"
        "extension: templates as .prefab.json and scenes as .scene.json in the source form the\n"
        "packer reads, textures as .png, texts as .txt, binary data as .bytes. Exits with status 1\n"
        "when the bundle is refused or an asset does not load.\n"
        "See doc/AssetBundle.md.");
    ToolCommandLine::AddSeedOption(*parser, "--seed", state->Seed,
                                   "the bundle scrambler's seed (default: the seed settings)");
    parser->add_option("--extract", state->Extract, "write the assets into DIR")->type_name("DIR");
    parser->add_option("FILE", state->File, "the bundle")->required()->type_name("");
    return {parser, [state] { return RunBundle(state->File, state->Seed, state->Extract); }};
}
} // namespace Inspect
