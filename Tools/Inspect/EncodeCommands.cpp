// encode and decode: the encoded-file container with a scrambler of a given seed.

#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "EncodedFileCheck.h"
#include "ToolFiles.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <cstdio>
#include <memory>

namespace Inspect
{
namespace
{
// The two paths that encode and decode both take. The parser keeps references to them, so the
// object must outlive parsing.
struct InOutFiles
{
    std::string In, Out;
};

void AddFiles(CLI::App& parser, InOutFiles& files, const char* inHelp, const char* outHelp)
{
    // Positional arguments are filled in the order they are added, so IN has to be added before
    // OUT.
    parser.add_option("IN", files.In, inHelp)->required()->type_name("");
    parser.add_option("OUT", files.Out, outHelp)->required()->type_name("");
}

// Returns an empty string to accept the text and a message to refuse it, as CLI11 expects of a
// validator. "1:438" splits at the colon into 1 and 438 and passes. "438" has no colon and is
// refused, and so is "1:40000", because 40000 does not fit in 16 bits.
const CLI::Validator kVersionRange(
    [](std::string& text)
    {
        const auto colon = text.find(':');
        std::int16_t low = 0, high = 0;
        if (colon == std::string::npos || !CLI::detail::lexical_cast(text.substr(0, colon), low) ||
            !CLI::detail::lexical_cast(text.substr(colon + 1), high))
            return std::string("needs MIN:MAX (16-bit integers)");
        return std::string();
    },
    "MIN:MAX", "VERSION RANGE");
} // namespace

Command AddEncodeCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::int16_t Version = 0;
        InOutFiles Files;
    };
    // Shared between the parser's references and the returned function, because both are used
    // after this function has returned.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "encode", "write an encoded file",
        "Writes OUT as an encoded file of version V holding the bytes of IN: the \"ronx\" header,\n"
        "then IN compressed with raw deflate and scrambled with the scrambler of seed N.\n"
        "See doc/ResourceStore.md, \"Encoded files\".");
    // Being required, the seed is set whenever the command runs, and the function below relies on
    // that when it dereferences the optional.
    ToolCommandLine::AddSeedOption(*parser, "--seed", state->Seed, "the scrambler seed")->required();
    parser->add_option("--version", state->Version, "the container version (16-bit)")
        ->required()
        ->type_name("V");
    AddFiles(*parser, state->Files, "the payload", "the encoded file to write");
    return {parser, [state]
            {
                try
                {
                    const Platform::Bytes payload = ReadWholeFile(state->Files.In);
                    // Only a warning: the file is still written and the command succeeds. Reading
                    // it back with decode fails, because EncodedFileFault refuses a header without
                    // body.
                    if (payload.empty())
                        std::fprintf(stderr,
                                     "appbridge-inspect encode: warning: an empty payload gives a bare "
                                     "header, which readers refuse\n");
                    const EncryptionUtils::XOR scrambler(*state->Seed);
                    // The input has been read completely before the output is written, so a failed
                    // read leaves OUT as it was.
                    WriteWholeFile(state->Files.Out,
                                   FileUtils::EncodeFileContents(state->Version, payload, &scrambler));
                    return ToolCommandLine::ExitSuccess;
                }
                catch (const std::exception& error)
                {
                    // Errors from reading, encoding and writing end here as a message and a
                    // failure status, so that none leaves the function.
                    std::fprintf(stderr, "appbridge-inspect encode: %s\n", error.what());
                    return ToolCommandLine::ExitFailure;
                }
            }};
}

Command AddDecodeCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::string Versions;
        InOutFiles Files;
    };
    // Holds the parsed values until the returned function has run, as in encode.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "decode", "read an encoded file",
        "Writes OUT with the payload of the encoded file IN, accepting versions MIN to MAX and\n"
        "unscrambling with the scrambler of seed N. Exits with status 1 and a message when the\n"
        "file is refused (no file key, version outside the range, no body, a body cut short,\n"
        "corrupt data or the wrong seed); OUT is then not written.\n"
        "See doc/ResourceStore.md, \"Encoded files\".");
    ToolCommandLine::AddSeedOption(*parser, "--seed", state->Seed, "the scrambler seed")->required();
    // The range is kept as text. The validator only tests it, and the function below converts it
    // again into its two bounds.
    parser->add_option("--versions", state->Versions, "the accepted container versions")
        ->required()
        ->check(kVersionRange)
        ->type_name("MIN:MAX");
    AddFiles(*parser, state->Files, "the encoded file", "where the payload is written");
    return {parser, [state]
            {
                // The results of the conversions need no test, since kVersionRange has already
                // accepted this same text: the colon is there and both sides fit in 16 bits.
                const auto colon = state->Versions.find(':');
                std::int16_t minVersion = 0, maxVersion = 0;
                CLI::detail::lexical_cast(state->Versions.substr(0, colon), minVersion);
                CLI::detail::lexical_cast(state->Versions.substr(colon + 1), maxVersion);
                try
                {
                    const Platform::Bytes data = ReadWholeFile(state->Files.In);
                    const EncryptionUtils::XOR scrambler(*state->Seed);
                    // Runs ahead of the real decoder for two reasons: it names the cause of a
                    // failure, and it refuses a body cut short, which the decoder would accept.
                    std::string fault =
                        EncodedFileFault(data, minVersion, maxVersion, scrambler, *state->Seed);
                    Platform::OptionalBytes payload;
                    if (fault.empty())
                    {
                        // Both bounds travel in one 32-bit value, the form in which the decoder
                        // takes its range.
                        std::int32_t range = MathUtils::MakeInt32(minVersion, maxVersion);
                        payload = FileUtils::ReadDecodeFileBytes(data, range, &scrambler);
                        // Covers a file that passed the check above and that the decoder still
                        // turns down, so the payload is known to be present once no fault is left.
                        if (!payload)
                            fault = "the container reader refuses it";
                    }
                    if (!fault.empty())
                    {
                        std::fprintf(stderr, "appbridge-inspect decode: %s refused: %s\n",
                                     state->Files.In.c_str(), fault.c_str());
                        return ToolCommandLine::ExitFailure;
                    }
                    // Reached after both checks have passed, so a refused file leaves OUT
                    // unwritten. IN is already in memory by now, so both names may mean the same
                    // file.
                    WriteWholeFile(state->Files.Out, *payload);
                    return ToolCommandLine::ExitSuccess;
                }
                catch (const std::exception& error)
                {
                    std::fprintf(stderr, "appbridge-inspect decode: %s\n", error.what());
                    return ToolCommandLine::ExitFailure;
                }
            }};
}
} // namespace Inspect
