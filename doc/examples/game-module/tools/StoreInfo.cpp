// store-info STORE_DIR: prints the versions and the entry count of a packed store's file list
// (STORE_DIR/files/1400649656.tt), as the resident layer reads it at start.
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: store-info STORE_DIR\n", stderr);
        return 2;
    }
    try
    {
        // The file list is scrambled with the default scrambler, which Initialize builds: the
        // engine runs it at application start, a program of its own must run it first.
        FileUtils::Initialize();
        const std::string path = std::string(argv[1]) + "/files/1400649656.tt";
        const auto list = LoadUtils::LoadFileListFromBytes(FileUtils::FileReadAllBytes(path));
        if (!list)
            return 1; // the reason is in the log
        std::printf("%s: package version %s, resource version %d, %zu entries, hot code modules: %zu\n",
                    path.c_str(), list->PackageVersion.value_or("(none)").c_str(), list->ResourceVersion,
                    list->AssetDict.size(), list->HotDllList ? list->HotDllList->size() : std::size_t{0});
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "store-info: %s\n", error.what());
        return 1;
    }
}
