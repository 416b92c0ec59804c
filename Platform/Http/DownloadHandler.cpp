#include "appbridge/Platform/Http/DownloadHandler.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/AtomicFile.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace Platform
{
DownloadHandler::~DownloadHandler() = default;

void MemoryDownloadHandler::ExpectLength(std::uint64_t length)
{
    // A wrong announcement costs at most one early reservation (a request's size limit refuses
    // one beyond it before this is called); growth still works past it.
    constexpr std::uint64_t kMostReservedUpFront = std::uint64_t{1} << 30;
    if (m_Pieces.empty() && length > m_Data.capacity() && length <= kMostReservedUpFront)
    {
        m_Data.reserve(static_cast<std::size_t>(length));
        m_PeakReserved = std::max(m_PeakReserved, m_Data.capacity());
    }
}

bool MemoryDownloadHandler::Write(ByteView chunk, std::string& error)
{
    while (!chunk.empty())
    {
        if (m_Data.size() == m_Data.capacity() && m_Data.capacity() >= kPieceBytes)
        {
            // A full piece (or a full reservation) is kept as it is; the body goes on in a new one.
            m_PiecesReserved += m_Data.capacity();
            m_Pieces.push_back(std::move(m_Data));
            m_Data = Bytes();
            m_Data.reserve(kPieceBytes);
        }
        else if (m_Data.capacity() - m_Data.size() < chunk.size() && m_Data.capacity() < kPieceBytes)
        {
            // A small body grows as a vector would, but never beyond one piece.
            const std::size_t wanted = std::max(m_Data.size() + chunk.size(), 2 * m_Data.capacity());
            m_Data.reserve(std::min(kPieceBytes, wanted));
        }
        const std::size_t taken = std::min(chunk.size(), m_Data.capacity() - m_Data.size());
        m_Data.insert(m_Data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken));
        chunk = chunk.subspan(taken);
        m_PeakReserved = std::max(m_PeakReserved, m_PiecesReserved + m_Data.capacity());
    }
    return true;
}

bool MemoryDownloadHandler::Finish(bool success, std::string& error)
{
    // On the transfer worker, so that the main thread never pays for the copy. A failed
    // body is joined too: an error answer's body stays readable.
    Join();
    m_PiecesReserved = 0;
    return true;
}

void MemoryDownloadHandler::Join() const
{
    if (m_Pieces.empty())
        return;
    std::size_t size = m_Data.size();
    for (const Bytes& piece : m_Pieces)
        size += piece.size();
    Bytes whole;
    whole.reserve(size);
    for (Bytes& piece : m_Pieces)
    {
        whole.insert(whole.end(), piece.begin(), piece.end());
        Bytes().swap(piece);
    }
    whole.insert(whole.end(), m_Data.begin(), m_Data.end());
    m_Pieces.clear();
    m_Data = std::move(whole);
}

ByteView MemoryDownloadHandler::Data() const
{
    Join();
    return m_Data;
}

Bytes MemoryDownloadHandler::TakeData()
{
    Join();
    m_PiecesReserved = 0;
    return std::move(m_Data);
}

FileDownloadHandler::FileDownloadHandler(std::string path) : m_Path(std::move(path)) {}

// Defined here because destroying the unique_ptr needs the complete AtomicFile type, which the
// header only declares.
FileDownloadHandler::~FileDownloadHandler() = default;

bool FileDownloadHandler::Open(std::string& error)
{
    m_File.reset();
    m_TemporaryPath.clear();
    try
    {
        // An empty path or one ending in '/' skips directory creation and goes straight to
        // AtomicFile. Directories that already exist leave `code` clear.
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
        // Dropping the file after a failed write means a later Write or Finish(true) fails too, so
        // an incomplete body cannot be committed.
        m_File.reset();
        m_TemporaryPath.clear();
        return false;
    }
}

bool FileDownloadHandler::Finish(bool success, std::string& error)
{
    // Moving the file into a local ends its life on every return path, whatever the outcome.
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
