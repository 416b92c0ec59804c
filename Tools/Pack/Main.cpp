// appbridge-pack: builds a resource store from a source tree and a manifest.

#include "CodeSigner.h"
#include "Common/Counted.h"
#include "Common/ToolCommandLine.h"
#include "Common/ToolLog.h"
#include "ListExpiry.h"
#include "Manifest.h"
#include "StoreWriter.h"
#include "UpdateWriter.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Handed to MakeApp as the tool's description, with its lines broken by hand. It states rules that
// main keeps below, such as refusing unsigned code without the flag and building the update before
// the new store is moved, so a change to one needs a change to the other.
constexpr const char* kDescription =
    "Builds a resource store in OUTPUT_DIR/files from the files of SOURCE_DIR that MANIFEST\n"
    "lists. Data files are stored as they are, code files as encoded files of version 438 with\n"
    "the hot-code scrambler, bundles scrambled with the bundle scrambler, and the file list as\n"
    "an encoded file of version 101 with the default scrambler. The output is the same for the\n"
    "same input. Nothing is changed in OUTPUT_DIR unless the whole store could be built; an\n"
    "earlier OUTPUT_DIR/files is replaced, anything else in OUTPUT_DIR is left alone.\n"
    "\n"
    "Code files are signed with the Ed25519 private key of --signing-key (see doc/HotCode.md);\n"
    "a manifest that names code is refused without it, unless --unsigned-code is given (for\n"
    "development hosts that allow unsigned code). The key is read, never written anywhere.\n"
    "\n"
    "With --base OLD_STORE it also builds the update from OLD_STORE's version (its files/) to\n"
    "the new one in OUTPUT_DIR/update (or --update-dir): the stored files that are new or whose\n"
    "digest differs, the new file list, and the list's signature made with the same key. The\n"
    "new ResourceVersion must be higher than the base's. The update is built before the new\n"
    "store is moved into place: if it cannot be built, OUTPUT_DIR is left as it was.\n"
    "The update also holds binary deltas from the base's stored files (and from those of every\n"
    "--earlier-base) where they are smaller, with a signed index of them (doc/Update.md).\n"
    "With --list-expires the list's and the index's signatures say when the update turns\n"
    "stale: players refuse it after that, so that a server cannot hold them on it for ever.\n";
} // namespace

// Works in two stages. Options that contradict each other end the run with ExitUsage before the
// manifest is read. Then one try block loads the manifest, prepares the signer and the earlier
// lists, and calls WriteStore, which builds the update through a hook. A std::exception raised
// there becomes one line on stderr and ExitFailure.
int main(int argc, char** argv)
{
    auto app = ToolCommandLine::MakeApp(
        "appbridge-pack", kDescription,
        "See doc/PackManifest.md for the manifest, doc/ResourceStore.md for the store.");
    // The options are bound to these variables by reference and filled when Parse runs, so they
    // must be declared before the options and outlive that call. An empty string afterwards mostly
    // stands for an option that was not given.
    std::string manifestPath, sourceRoot, output, archive;
    Pack::StoreOptions options;
    ToolCommandLine::ScramblerSeedOptions seeds;
    bool quiet = false;
    bool unsignedCode = false;
    std::string base, updateDir, signingKey, listExpires;
    std::vector<std::string> earlierBases;
    ToolCommandLine::AddScramblerSeedOptions(*app, seeds);
    app->add_option("--archive", archive, "also write the store into the app package archive FILE (zip)")
        ->type_name("FILE");
    // Bound straight to the store's options, so without the flag the value that StoreOptions
    // starts with stays in force.
    app->add_option("--archive-folder", options.ArchiveFolder,
                    "the folder of the store inside the archive (default: assets)")
        ->type_name("DIR");
    app->add_flag("--quiet", quiet, "no progress display");
    app->add_option("-j,--jobs", options.Jobs,
                    "make N stored files at once (default 0: one per core; the store is the same at\n"
                    "any count)")
        ->type_name("N");
    app->add_option("--base", base, "also build the update from the store in OLD_STORE to the new one")
        ->type_name("OLD_STORE");
    // The vector keeps the order of the command line, which is also the order in which these
    // stores follow the base in `earlier`.
    app->add_option("--earlier-base", earlierBases,
                    "another store players may have (repeatable): the update also serves them, with\n"
                    "deltas from its files")
        ->type_name("OLD_STORE");
    app->add_option("--update-dir", updateDir, "where the update is written (default: OUTPUT_DIR/update)")
        ->type_name("DIR");
    app->add_option("--signing-key", signingKey,
                    "the Ed25519 private key (PEM file) that signs the code files and the update's\n"
                    "file list")
        ->type_name("PEM");
    // Kept as text here, because a span can only be resolved against the current time, which is
    // read after parsing.
    app->add_option("--list-expires", listExpires,
                    "when the update's list turns stale: a UTC time (2027-02-01T00:00:00Z) or a\n"
                    "span from now (30d, 12h); default: never")
        ->type_name("WHEN");
    app->add_flag("--unsigned-code", unsignedCode,
                  "DEVELOPMENT ONLY: leave the code files unsigned (no --signing-key)");
    app->add_option("MANIFEST", manifestPath, "the manifest (JSON)")->required()->type_name("");
    app->add_option("SOURCE_DIR", sourceRoot, "the source tree")->required()->type_name("");
    app->add_option("OUTPUT_DIR", output, "where the store is written (OUTPUT_DIR/files)")
        ->required()
        ->type_name("");
    bool verbose = false;
    ToolLog::AddVerboseFlag(*app, verbose);
    if (const auto status = ToolCommandLine::Parse(*app, argc, argv))
        return *status;
    ToolLog::Use(verbose);
    // The count tells an empty value from a missing option: without it, --archive "" would pass as
    // "no archive", since the path is set below only when the text is not empty.
    if (app->count("--archive") != 0 && archive.empty())
    {
        std::fputs("appbridge-pack: --archive needs a file name\n", stderr);
        return ToolCommandLine::ExitUsage;
    }
    // Earlier stores are read only inside the branch for a base, so without one the option would
    // have no effect and nobody would be told.
    if (base.empty() && !earlierBases.empty())
    {
        std::fputs("appbridge-pack: --earlier-base needs --base\n", stderr);
        return ToolCommandLine::ExitUsage;
    }
    if (base.empty() && !updateDir.empty())
    {
        std::fputs("appbridge-pack: --update-dir needs --base\n", stderr);
        return ToolCommandLine::ExitUsage;
    }
    // Asks for the count, not the text, so that an empty value is refused too. With a base, an
    // empty value gets past this check and is refused by ParseListExpiry instead.
    if (base.empty() && app->count("--list-expires") != 0)
    {
        std::fputs("appbridge-pack: --list-expires needs --base\n", stderr);
        return ToolCommandLine::ExitUsage;
    }
    std::optional<std::int64_t> listExpiry;
    if (app->count("--list-expires") != 0)
    {
        // One reading of the clock serves both the span and the comparison below. With `now` at
        // 1800000000, "30d" adds 30 * 86400 = 2592000 and gives 1802592000. A span always lands
        // after `now`, so only a written moment can already have passed.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        listExpiry = Pack::ParseListExpiry(listExpires, now);
        if (!listExpiry)
        {
            // kListExpiryForms is a string_view, which promises no terminating NUL, so it is
            // copied into a string for %s. Values that end here include "0d", "30" and
            // "2027-02-30T00:00:00Z".
            std::fprintf(stderr, "appbridge-pack: --list-expires takes %s, not \"%s\"\n",
                         std::string(Pack::kListExpiryForms).c_str(), listExpires.c_str());
            return ToolCommandLine::ExitUsage;
        }
        // Allowed (a test of the refusal needs one), but no player will take the update.
        if (*listExpiry <= now)
            std::fprintf(stderr,
                         "appbridge-pack: warning: --list-expires %s has passed: players refuse this update "
                         "as stale\n",
                         listExpires.c_str());
    }
    if (!base.empty() && signingKey.empty())
    {
        std::fputs("appbridge-pack: --base needs --signing-key (players only take a signed update)\n",
                   stderr);
        return ToolCommandLine::ExitUsage;
    }
    // Together with the check above, this means an update is never built with --unsigned-code.
    // Giving neither option is still allowed here, because only the manifest tells whether there
    // is code to sign.
    if (unsignedCode && !signingKey.empty())
    {
        std::fputs("appbridge-pack: --unsigned-code and --signing-key exclude each other\n", stderr);
        return ToolCommandLine::ExitUsage;
    }
    // Must run before options.Seeds is filled below, or seeds given on the command line would not
    // reach the store.
    seeds.Apply();
    FileUtils::Initialize();
    options.Output = output;
    if (!archive.empty())
        options.Archive = archive;
    // Filled by position: file seed, bundle seed, hot-code seed.
    options.Seeds = {Platform::ScramblerSeeds::DefaultFileSeed(), Platform::ScramblerSeeds::AssetBundleSeed(),
                     Platform::ScramblerSeeds::HotCodeSeed()};

    // Tests stderr because the progress goes there: a redirected log gets no control sequences,
    // and stdout carries only the summary.
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO);
    try
    {
        const Pack::Manifest manifest = Pack::LoadManifest(manifestPath, sourceRoot);
        // Raised inside the try block, so this refusal ends with ExitFailure, unlike the option
        // checks above.
        if (Pack::HasCode(manifest) && signingKey.empty() && !unsignedCode)
            throw Pack::ManifestError(
                "the manifest names code files: sign them with --signing-key PEM (or leave "
                "them unsigned with --unsigned-code, for development only)");
        // Built even without a key, from an empty optional. The options hold only a pointer to it,
        // so it must live until WriteStore has returned.
        const Pack::CodeSigner signer(
            manifest, signingKey.empty() ? std::nullopt : std::optional<std::filesystem::path>(signingKey));
        options.Code = &signer;
        // Everything the update needs is checked before the store is written.
        std::optional<LoadUtils::FileListInfo> baseList;
        // The base goes in first and the --earlier-base stores follow:
        // DeltaSummary::BytesFromFirst is counted for the first entry.
        std::vector<Pack::EarlierStore> earlier;
        if (!base.empty())
        {
            baseList = Pack::ReadStoreList(base);
            Pack::CheckUpdateVersion(*baseList, manifest.ResourceVersion);
            earlier.push_back({*baseList, std::filesystem::path(base) / "files"});
            for (const std::string& store : earlierBases)
            {
                // The list is checked where it lies in the vector, which saves a named copy. A
                // refused version throws, so the entry just added is never used.
                earlier.push_back({Pack::ReadStoreList(store), std::filesystem::path(store) / "files"});
                Pack::CheckUpdateVersion(earlier.back().List, manifest.ResourceVersion);
            }
            UpdateSignature::Sign({}, signer.PrivateKeyPem()); // a private Ed25519 key, or a refusal now
        }
        // The update is built from the new store before that is moved into place, so that a
        // failure leaves the base (which may be this very output) as it was, and a rerun can
        // still build the update from it.
        const std::filesystem::path updatePath =
            updateDir.empty() ? options.Output / "update" : std::filesystem::path(updateDir);
        // Set by the hook during WriteStore, and still empty afterwards when there is no base,
        // which skips both update lines of the summary.
        std::optional<Pack::UpdateSummary> update;
        // Points into baseList, which must not be reassigned or reset before WriteStore returns.
        options.Base = baseList ? &*baseList : nullptr;
        if (baseList)
            options.BeforeCommit = [&](const std::filesystem::path& files) {
                // `files` is the new store before it is moved into place. The captures are
                // references to locals that all outlive the WriteStore call; the hook must not be
                // kept beyond it.
                update = Pack::WriteUpdate(*baseList, files, updatePath, signer.PrivateKeyPem(), earlier,
                                           listExpiry);
            };
        const auto summary =
            Pack::WriteStore(manifest, options,
                             [&](std::size_t i, std::size_t n, const Pack::Resource& r)
                             {
                                 // The carriage return goes back to the start of the line and the
                                 // escape sequence erases the rest, so a short path leaves no tail
                                 // of a longer one before it.
                                 if (showProgress)
                                     std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i, n, r.Path.c_str());
                             });
        // Clears the last progress line, or the summary would be printed right behind it on a
        // shared terminal.
        if (showProgress)
            std::fputs("\r\033[K", stderr);
        // The line is left open for the note on kept files. The casts make the 64-bit counts match
        // %llu on platforms where that type is unsigned long.
        std::printf("appbridge-pack: %zu files, %llu bytes in %s/files%s%s", summary.Files,
                    static_cast<unsigned long long>(summary.Bytes), options.Output.string().c_str(),
                    options.Archive ? " and " : "", options.Archive ? options.Archive->string().c_str() : "");
        if (summary.Kept != 0)
            std::printf(" (%s as the store there held them)",
                        ToolText::Counted(summary.Kept, "file kept", "files kept").c_str());
        std::printf("\n");
        if (update)
            std::printf(
                "appbridge-pack: update %d -> %d in %s: %zu added, %zu changed, %zu removed, %llu bytes "
                "to download\n",
                update->BaseVersion, update->Version, updatePath.string().c_str(), update->Added,
                update->Changed, update->Removed, static_cast<unsigned long long>(update->BytesToDownload));
        // Left out when no delta was worth making. The bytes include the index and its signature,
        // so they exceed the sum of the deltas alone.
        if (update && (update->Deltas.FileDeltas + update->Deltas.ListDeltas) > 0)
            std::printf("appbridge-pack: %zu file deltas and %zu list deltas, %llu bytes\n",
                        update->Deltas.FileDeltas, update->Deltas.ListDeltas,
                        static_cast<unsigned long long>(update->Deltas.Bytes));
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        // Ends the progress line instead of erasing it, so the last resource reported stays
        // readable above the error.
        if (showProgress)
            std::fputs("\n", stderr);
        std::fprintf(stderr, "appbridge-pack: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
