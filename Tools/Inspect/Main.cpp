// appbridge-inspect: looks inside a resource store. A thin dispatcher over the subcommands.

#include "Commands.h"
#include "Options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
void PrintOverview(std::FILE* out)
{
    std::fprintf(out, "usage: appbridge-inspect <command> [arguments]\n\n"
                      "Looks inside a resource store (see doc/ResourceStore.md for the formats).\n\n"
                      "commands:\n");
    for (const auto& command : Inspect::AllCommands())
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(command.Name.size()), command.Name.data(),
                     static_cast<int>(command.Summary.size()), command.Summary.data());
    std::fprintf(out, "\n'appbridge-inspect <command> --help' describes one command.\n");
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Inspect::LogToStandardError(); // standard output is kept for the command's result
    if (args.empty())
    {
        PrintOverview(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        PrintOverview(stdout);
        return 0;
    }
    for (const auto& command : Inspect::AllCommands())
    {
        if (command.Name != args[0])
            continue;
        const Inspect::Arguments rest(args.data() + 1, args.size() - 1);
        if (Inspect::WantsHelp(rest))
        {
            std::fwrite(command.Help.data(), 1, command.Help.size(), stdout);
            return 0;
        }
        return command.Run(rest);
    }
    std::fprintf(stderr, "appbridge-inspect: unknown command '%s'\n\n", args[0].c_str());
    PrintOverview(stderr);
    return 2;
}
