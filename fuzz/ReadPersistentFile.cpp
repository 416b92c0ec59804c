// The background reader's file reads over any file content: a file written with the input reads
// back as exactly those bytes, by name and from a descriptor open at its start, into an array
// of exactly the file's size (no spare capacity: the reads hold whole files in memory).
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Platform/IO/FileDescriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

const std::string& FilePath()
{
    static const std::string path = []
    {
        const auto dir =
            std::filesystem::temp_directory_path() / ("appbridge-fuzz-read-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "1234567.tt").string();
    }();
    return path;
}

void CheckRead(const Platform::SharedBytes& bytes, const std::uint8_t* data, std::size_t size,
               const char* how)
{
    if (!bytes)
        Fail(how);
    if (bytes->size() != size || !std::equal(bytes->begin(), bytes->end(), data))
        Fail(how);
    if (bytes->capacity() != size)
        Fail("a read holds more memory than the file's size");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = FilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CheckRead(AsyncLoadUtils::ReadPersistentFile(path), data, size, "a read by name gives other bytes");
    const Platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        Fail("the file just written cannot be opened");
    CheckRead(AsyncLoadUtils::ReadOpenedFile(file, path), data, size,
              "a read from a descriptor gives other bytes");
    return 0;
}
