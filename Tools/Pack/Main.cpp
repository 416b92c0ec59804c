// appbridge-pack: builds a resource store from a source tree and a manifest.

#include "Manifest.h"
#include "StoreWriter.h"

#include "Platform/Errors.h"
#include "Platform/Settings/ScramblerSeeds.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr const char* kHelp =
    "usage: appbridge-pack [options] MANIFEST SOURCE_DIR OUTPUT_DIR\n"
    "\n"
    "Builds a resource store in OUTPUT_DIR/files from the files of SOURCE_DIR that MANIFEST\n"
    "lists (see doc/PackManifest.md for the manifest, doc/ResourceStore.md for the store).\n"
    "Data files are stored as they are, code files as encoded files of version 438 with the\n"
    "hot-code scrambler, bundles scrambled with the bundle scrambler, and the file list as an\n"
    "encoded file of version 101 with the default scrambler. The output is the same for the\n"
    "same input. Nothing is changed in OUTPUT_DIR unless the whole store could be built; an\n"
    "earlier OUTPUT_DIR/files is replaced, anything else in OUTPUT_DIR is left alone.\n"
    "\n"
    "options:\n"
    "  --default-seed N    seed of the default scrambler (file list)\n"
    "  --bundle-seed N     seed of the asset-bundle scrambler\n"
    "  --hot-code-seed N   seed of the hot-code scrambler\n"
    "                      (each defaults to the value of the host's seed settings)\n"
    "  --archive FILE      also write the store into the app package archive FILE (zip)\n"
    "  --archive-folder D  the folder of the store inside the archive (default: assets)\n"
    "  --quiet             no progress display\n"
    "  -h, --help          this text\n";

bool ParseSeed(const std::string& text, std::int32_t& seed)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        return false;
    seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); // unsigned spellings wrap
    return true;
}

int Usage(const std::string& message)
{
    std::fprintf(stderr, "appbridge-pack: %s\nusage: appbridge-pack [options] MANIFEST SOURCE_DIR OUTPUT_DIR "
                         "(--help for more)\n",
                 message.c_str());
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    Pack::StoreOptions options;
    options.Seeds = {Platform::ScramblerSeeds::DefaultFileSeed(), Platform::ScramblerSeeds::AssetBundleSeed(),
                     Platform::ScramblerSeeds::HotCodeSeed()};
    bool quiet = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help")
        {
            std::fputs(kHelp, stdout);
            return 0;
        }
        else if (arg == "--quiet")
            quiet = true;
        else if (arg == "--default-seed" || arg == "--bundle-seed" || arg == "--hot-code-seed")
        {
            std::int32_t& seed = arg == "--default-seed" ? options.Seeds.DefaultFiles
                                 : arg == "--bundle-seed" ? options.Seeds.AssetBundles
                                                          : options.Seeds.HotCode;
            if (!value(text) || !ParseSeed(text, seed))
                return Usage(arg + " needs a 32-bit integer");
        }
        else if (arg == "--archive")
        {
            if (!value(text) || text.empty())
                return Usage("--archive needs a file name");
            options.Archive = text;
        }
        else if (arg == "--archive-folder")
        {
            if (!value(text))
                return Usage("--archive-folder needs a folder name");
            options.ArchiveFolder = text;
        }
        else if (arg.size() > 1 && arg[0] == '-')
            return Usage("unknown option " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.size() != 3)
        return Usage("expected MANIFEST, SOURCE_DIR and OUTPUT_DIR");
    options.Output = positional[2];

    const bool showProgress = !quiet && ::isatty(STDERR_FILENO);
    try
    {
        const Pack::Manifest manifest = Pack::LoadManifest(positional[0], positional[1]);
        const auto summary = Pack::WriteStore(manifest, options, [&](std::size_t i, std::size_t n, const Pack::Resource& r) {
            if (showProgress)
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i, n, r.Path.c_str());
        });
        if (showProgress)
            std::fputs("\r\033[K", stderr);
        std::printf("appbridge-pack: %zu files, %llu bytes in %s/files%s%s\n", summary.Files,
                    static_cast<unsigned long long>(summary.Bytes), options.Output.string().c_str(),
                    options.Archive ? " and " : "", options.Archive ? options.Archive->string().c_str() : "");
        return 0;
    }
    catch (const std::exception& error)
    {
        if (showProgress)
            std::fputs("\n", stderr);
        std::fprintf(stderr, "appbridge-pack: %s\n", error.what());
        return 1;
    }
}
