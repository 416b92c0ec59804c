// appbridge-keys: makes the keys and documents of the update trust model (doc/Update.md,
// "Trust"), offline. A thin dispatcher over the subcommands.

#include "Common/ToolCommandLine.h"
#include "Common/ToolLog.h"
#include "KeyCommands.h"

#include <vector>

int main(int argc, char** argv)
{
    auto app = ToolCommandLine::MakeApp(
        "appbridge-keys", "Makes root and signing keys, root and keys documents, and signs them.\n",
        "See doc/Update.md (\"Trust\"); 'appbridge-keys COMMAND --help' describes one command.");
    app->require_subcommand(1);
    const std::vector<Keys::Command> commands{Keys::AddNewKeyCommand(*app), Keys::AddRootCommand(*app),
                                              Keys::AddKeysCommand(*app), Keys::AddSignCommand(*app),
                                              Keys::AddMergeCommand(*app)};
    bool verbose = false;
    ToolLog::AddVerboseFlag(*app, verbose);
    if (const auto status = ToolCommandLine::Parse(*app, argc, argv))
        return *status;
    ToolLog::Use(verbose);
    for (const auto& command : commands)
        if (command.Parser->parsed())
            return command.Run();
    return ToolCommandLine::ExitUsage; // not reached: one subcommand is required
}
