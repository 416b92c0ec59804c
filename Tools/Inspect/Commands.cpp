/*
 * Holds the help texts and the table that ties a subcommand's name to its summary, help and
 * function. AllCommands hands the table out as a read-only view. WantsHelp looks for a help flag
 * among the arguments, and UsageError searches the same table to add the matching usage line to a
 * complaint.
 */
#include "Commands.h"

#include <array>
#include <cstdio>

namespace Inspect
{
namespace
{
// The first line must be the whole usage line, since UsageError prints the text up to its first
// newline and no further. The same holds for the other help texts here.
constexpr std::string_view kHashHelp =
    "usage: appbridge-inspect hash TEXT...\n\n"
    "Prints, for every TEXT, the name under which the store keeps the resource of that path\n"
    "(the unsigned decimal string hash followed by \".tt\"), a tab, and the signed 32-bit hash.\n"
    "The text is hashed exactly as given: the loaders hash lower-cased paths with \"/\"\n"
    "separators, so pass paths in that form to find their stored files.\n"
    "See doc/ResourceStore.md, \"Hashed names\".\n";

constexpr std::string_view kEncodeHelp =
    "usage: appbridge-inspect encode --seed N --version V IN OUT\n\n"
    "Writes OUT as an encoded file of version V holding the bytes of IN: the \"ronx\" header,\n"
    "then IN compressed with raw deflate and scrambled with the scrambler of seed N.\n"
    "See doc/ResourceStore.md, \"Encoded files\".\n";

constexpr std::string_view kDecodeHelp =
    "usage: appbridge-inspect decode --seed N --versions MIN:MAX IN OUT\n\n"
    "Writes OUT with the payload of the encoded file IN, accepting versions MIN to MAX and\n"
    "unscrambling with the scrambler of seed N. Exits with status 1 and a message when the\n"
    "file is refused (wrong header key, version outside the range, no body, corrupt data).\n"
    "See doc/ResourceStore.md, \"Encoded files\".\n";

constexpr std::string_view kFileListHelp =
    "usage: appbridge-inspect filelist [--seed N] FILE\n\n"
    "Decodes the file list FILE (a store's files/1400649656.tt) and prints it as JSON:\n"
    "PackageVersion (string or null), ResourceVersion, AOTMetaAssemblyNames and HotDllList\n"
    "(arrays or null), and Assets, an object keyed by the unsigned decimal key with FileSize,\n"
    "Md5 (lower-case hex or null) and Dependencies (array or null) for each entry.\n"
    "--seed N   the scrambler seed (default: the default-files seed of the settings).\n"
    "See doc/ResourceStore.md, \"File list\".\n";

constexpr std::string_view kVerifyHelp =
    "usage: appbridge-inspect verify [--seed N] STORE\n\n"
    "Decodes STORE/files/1400649656.tt and checks, for every entry, that its stored file\n"
    "STORE/files/<key>.tt exists and has the recorded size and MD5 digest. Prints one line per\n"
    "fault and exits with status 1 when there is any; prints a summary and exits 0 otherwise.\n"
    "STORE may also be an app package archive (zip) whose store lies under \"assets/\".\n"
    "--seed N   the scrambler seed of the file list (default: the settings' default-files seed).\n"
    "See doc/ResourceStore.md.\n";

// The array's size is written out, so a new row needs the count raised with it. The order here is
// the order in which AllCommands presents the commands.
const std::array<Command, 5> kCommands{{
    {"hash", "print the stored name and hash of resource paths", kHashHelp, &RunHash},
    {"encode", "write an encoded file", kEncodeHelp, &RunEncode},
    {"decode", "read an encoded file", kDecodeHelp, &RunDecode},
    {"filelist", "print a file list as JSON", kFileListHelp, &RunFileList},
    {"verify", "check a store against its file list", kVerifyHelp, &RunVerify},
}};
} // namespace

std::span<const Command> AllCommands()
{
    // The view points into a constant that lives as long as the program, so callers may keep it.
    return kCommands;
}

bool WantsHelp(Arguments args)
{
    // Whole arguments are compared, at any position, so "-h" after other arguments still counts
    // while "-hx" does not.
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h")
            return true;
    return false;
}

int UsageError(std::string_view command, std::string_view message)
{
    // The views need not end in a zero byte, so their lengths are passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "appbridge-inspect %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(message.size()), message.data());
    // A name that is not in the table gets the message without a usage line.
    for (const auto& c : kCommands)
        if (c.Name == command)
        {
            // For "hash" this gives "usage: appbridge-inspect hash TEXT..." with its newline. In a
            // text without a newline, npos + 1 wraps to 0 and nothing is printed.
            const auto firstLine = c.Help.substr(0, c.Help.find('\n') + 1);
            std::fwrite(firstLine.data(), 1, firstLine.size(), stderr);
        }
    return 2;
}
} // namespace Inspect
