#include "appbridge/Platform/Http/DownloadHandler.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/AtomicFile.h"

#include <filesystem>
#include <utility>

namespace Platform
{
DownloadHandler::~DownloadHandler() = default;

void MemoryDownloadHandler::ExpectLength(std::uint64_t length)
{
    // A wrong announcement costs at most one early reservation; growth still works past it.
    constexpr std::uint64_t kMostReservedUpFront = std::uint64_t{1} << 30;
    if (length > m_Data.capacity() && length <= kMostReservedUpFront)
        m_Data.reserve(static_cast<std::size_t>(length));
}

bool MemoryDownloadHandler::Write(ByteView chunk, std::string& error)
{
    m_Data.insert(m_Data.end(), chunk.begin(), chunk.end());
    return true;
}

FileDownloadHandler::FileDownloadHandler(std::string path) : m_Path(std::move(path)) {}

FileDownloadHandler::~FileDownloadHandler() = default;

bool FileDownloadHandler::Open(std::string& error)
{
    m_File.reset();
    m_TemporaryPath.clear();
    try
    {
        if (!m_Path.empty() && m_Path.back() != '/')
        {
            const std::filesystem::path parent = std::filesystem::path(m_Path).parent_path();
            std::error_code code;
            if (!parent.empty())
                std::filesystem::create_directories(parent, code);
            if (code)
            {
                error = "Cannot create the directory " + parent.string() + ": " + code.message();
                return false;
            }
        }
        m_File = std::make_unique<AtomicFile>(m_Path);
        m_TemporaryPath = m_File->TemporaryPath();
        return true;
    }
    catch (const Error& failure)
    {
        error = failure.what();
        return false;
    }
}

bool FileDownloadHandler::Write(ByteView chunk, std::string& error)
{
    if (!m_File)
    {
        error = "The file " + m_Path + " was never opened";
        return false;
    }
    try
    {
        m_File->Write(chunk);
        return true;
    }
    catch (const Error& failure)
    {
        error = failure.what();
        m_File.reset();
        m_TemporaryPath.clear();
        return false;
    }
}

bool FileDownloadHandler::Finish(bool success, std::string& error)
{
    std::unique_ptr<AtomicFile> file = std::move(m_File);
    m_TemporaryPath.clear();
    if (!success)
        return true; // the temporary goes with `file`
    if (!file)
    {
        error = "The file " + m_Path + " was never opened";
        return false;
    }
    try
    {
        file->Commit();
        return true;
    }
    catch (const Error& failure)
    {
        error = failure.what();
        return false;
    }
}
} // namespace Platform
