#include "ToolFiles.h"

#include "appbridge/Platform/Errors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Inspect
{
Platform::Bytes ReadWholeFile(const std::string& path)
{
    // A directory opens as a stream on Linux, and its size reads as -1.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw Platform::IoError(path + " is a directory, not a file");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Platform::IoError("cannot open " + path);
    const std::streamoff size = in.tellg();
    if (size < 0)
        throw Platform::IoError("cannot read " + path + ": its size is unknown");
    Platform::Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Platform::IoError("cannot read " + path);
    return bytes;
}

void WriteWholeFile(const std::string& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Flushing here lets a late write error still be reported.
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush())
        throw Platform::IoError("cannot write " + path);
}

} // namespace Inspect
