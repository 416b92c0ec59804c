// appbridge-inspect: looks inside a resource store. A thin dispatcher over the subcommands.

#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "Common/ToolLog.h"

#include <vector>

int main(int argc, char** argv)
{
    auto app = ToolCommandLine::MakeApp("appbridge-inspect", "Looks inside a resource store.\n",
                                        "See doc/ResourceStore.md for the formats; "
                                        "'appbridge-inspect COMMAND --help' describes one command.");
    app->require_subcommand(1);
    const std::vector<Inspect::Command> commands{
        Inspect::AddHashCommand(*app),     Inspect::AddEncodeCommand(*app), Inspect::AddDecodeCommand(*app),
        Inspect::AddFileListCommand(*app), Inspect::AddVerifyCommand(*app), Inspect::AddBundleCommand(*app),
        Inspect::AddCodeCommand(*app),     Inspect::AddTraceCommand(*app),  Inspect::AddUpdateCommand(*app),
        Inspect::AddTrustCommand(*app)};
    bool verbose = false;
    ToolLog::AddVerboseFlag(*app, verbose);
    if (const auto status = ToolCommandLine::Parse(*app, argc, argv))
        return *status;
    ToolLog::Use(verbose); // standard output is kept for the command's result
    for (const auto& command : commands)
        if (command.Parser->parsed())
            return command.Run();
    return ToolCommandLine::ExitUsage; // not reached: one subcommand is required
}
