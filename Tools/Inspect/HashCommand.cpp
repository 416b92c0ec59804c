#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "appbridge/Utils/StringHash.h"

#include <cstdio>
#include <memory>

namespace Inspect
{
Command AddHashCommand(CLI::App& app)
{
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "hash", "print the stored name and hash of resource paths",
        "Prints, for every TEXT, the name under which the store keeps the resource of that path\n"
        "(the unsigned decimal string hash followed by \".tt\"), a tab, and the signed 32-bit hash.\n"
        "The text is hashed exactly as given: the loaders hash lower-cased paths with \"/\"\n"
        "separators, so pass paths in that form to find their stored files. A text that starts\n"
        "with \"-\" goes after \"--\".\n"
        "See doc/ResourceStore.md, \"Hashed names\".");
    // Shared ownership because the option writes through a reference during parsing, after this
    // function has returned; the copy captured by the callback keeps the vector alive until then.
    auto texts = std::make_shared<std::vector<std::string>>();
    parser->add_option("TEXT", *texts, "the texts to hash")->required()->type_name("");
    return {parser, [texts]
            {
                for (const auto& text : *texts)
                    std::printf("%s\t%d\n", StringHash::HashedFileName(text).c_str(),
                                StringHash::Compute(text));
                return ToolCommandLine::ExitSuccess;
            }};
}
} // namespace Inspect
