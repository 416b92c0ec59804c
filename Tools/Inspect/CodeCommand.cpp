// code: shows a code image (a hot code module or a metadata image) and checks its signature.

#include "CodeImageCheck.h"
#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "ToolFiles.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"

#include <cstdio>
#include <memory>

namespace Inspect
{
namespace
{
// Prints what the image says about itself, then judges its signature if keys were given.
int RunCode(const std::string& file, std::optional<std::int32_t> seed,
            const std::vector<std::string>& keyFiles)
{
    try
    {
        // Keys are read before the image, so a bad key file ends the run before anything about the
        // image is printed.
        const auto trusted = ReadTrustedKeys(keyFiles);
        std::string fault;
        const auto envelope = CodeImageBytes(ReadWholeFile(file),
                                             seed.value_or(Platform::ScramblerSeeds::HotCodeSeed()), fault);
        if (!envelope)
        {
            std::fprintf(stderr, "appbridge-inspect code: %s is no code image: %s\n", file.c_str(),
                         fault.c_str());
            return ToolCommandLine::ExitFailure;
        }
        // The description comes before the signature check, so an image that is then refused has
        // still been shown. A malformed envelope throws here and is reported by the handler below.
        for (const std::string& line : DescribeCodeImage(*envelope))
            std::printf("%s\n", line.c_str());
        // Without keys the exit status is success although nothing was verified; a script that
        // relies on the status has to pass at least one key.
        if (trusted.empty())
        {
            std::printf("signature: not checked (no --trusted-code-key)\n");
            return ToolCommandLine::ExitSuccess;
        }
        // No kind is passed, so a hot module and a metadata image are equally acceptable here.
        const std::string refusal = CodeSignatureFault(*envelope, trusted);
        if (!refusal.empty())
        {
            std::printf("signature: refused: %s\n", refusal.c_str());
            return ToolCommandLine::ExitFailure;
        }
        std::printf("signature: verified, signed by a trusted key\n");
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect code: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

// Each use of the option takes exactly one value, so in "--trusted-code-key k.pem image" the last
// word is left for the positional FILE. TakeAll then gathers the values of repeated uses. `files`
// is bound by reference and must outlive parsing.
void AddTrustedCodeKeyOption(CLI::App& parser, std::vector<std::string>& files)
{
    parser
        .add_option("--trusted-code-key", files,
                    "check code signatures against the Ed25519 public key in this PEM file\n(may be given "
                    "more than once)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

Command AddCodeCommand(CLI::App& app)
{
    struct State
    {
        std::optional<std::int32_t> Seed;
        std::vector<std::string> KeyFiles;
        std::string File;
    };
    // Shared ownership lets the option bindings and the returned lambda use the same fields after
    // this function returns. The lambda reads them when it is called, so it must run after
    // parsing.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "code", "show a code image and check its signature",
        "Shows the code image FILE: a stored code file (an encoded file of version 438 with the\n"
        "hot-code scrambler, as in a store's files/) or a bare signed envelope. Prints its kind and\n"
        "module name, its payload size, for a hot code module its entry point version and the\n"
        "interface digest of each resident module it was built against, for a metadata image the\n"
        "resident module and digest it describes, and its signer's key. With --trusted-code-key the\n"
        "signature is checked as the runtime checks it, and an unsigned image, a signer not named,\n"
        "or a byte changed after signing exits with status 1.\n"
        "See doc/HotCode.md.");
    ToolCommandLine::AddSeedOption(*parser, "--hot-code-seed", state->Seed,
                                   "the hot-code scrambler's seed (default: the seed settings)");
    AddTrustedCodeKeyOption(*parser, state->KeyFiles);
    parser->add_option("FILE", state->File, "the stored code file or envelope")->required()->type_name("");
    return {parser, [state] { return RunCode(state->File, state->Seed, state->KeyFiles); }};
}
} // namespace Inspect
