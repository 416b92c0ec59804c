#include "StagedStore.h"

#include "appbridge/Platform/Errors.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

namespace Pack
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".files.staging-";
// The earlier "files/" while a whole commit swaps the folders.
constexpr std::string_view kPreviousPrefix = ".files.previous-";
// The earlier files that an in-place commit replaces or removes, kept until it is done.
constexpr std::string_view kReplacedPrefix = ".files.replaced-";
// In the replaced folder while an in-place commit is on its way: a run killed then is undone.
constexpr const char* kMovingMark = ".moving";

// The process id in a staging, previous or replaced folder's name, if it has one of those names.
std::optional<pid_t> LeftoverOwner(const std::string& name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    pid_t pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, pid);
    if (error == std::errc() && end == last && pid > 0)
        return pid;
    return std::nullopt;
}

bool IsGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string Folder(const fs::path& output, std::string_view prefix)
{
    return (output / (std::string(prefix) + std::to_string(::getpid()))).string();
}

// The names in `folder` (no "." and ".."), read with one pass of readdir: "files/" of a large
// store holds a million of them.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        throw Platform::IoError("cannot read the folder " + folder.string() + ": " + std::strerror(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw Platform::IoError("cannot read the folder " + folder.string() + ": " + std::strerror(error));
    return names;
}

// rename(2), which replaces a file at `to`; whether `from` was there.
bool MoveIfThere(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw Platform::IoError("cannot move " + from.string() + " to " + to.string() + ": " +
                            std::strerror(errno));
}

// Puts back into `target` what an in-place commit had moved out of it into `replaced`.
void PutBack(const fs::path& replaced, const fs::path& target)
{
    for (const auto& name : NamesIn(replaced))
        if (name != kMovingMark)
        {
            std::error_code ignored;
            fs::remove_all(target / name, ignored); // a folder in the way of a folder put back
            MoveIfThere(replaced / name, target / name);
        }
}
} // namespace

StagedStore::StagedStore(const fs::path& output)
    : m_Target(output / "files"), m_Staging(Folder(output, kStagingPrefix))
{
    CreateOutput(output);
    SettleLeftovers(output);
    std::error_code error;
    m_HasEarlier = fs::is_directory(fs::symlink_status(m_Target, error));
    fs::create_directory(m_Staging);
}

StagedStore::~StagedStore()
{
    if (m_Committed)
        return;
    std::error_code ignored;
    fs::remove_all(m_Staging, ignored);
    for (auto made = m_Made.rbegin(); made != m_Made.rend(); ++made)
        fs::remove(*made, ignored); // only while empty
}

void StagedStore::Commit()
{
    const fs::path previous = Folder(m_Target.parent_path(), kPreviousPrefix);
    std::error_code ignored;
    fs::remove_all(previous, ignored);
    if (fs::exists(fs::symlink_status(m_Target, ignored)))
        fs::rename(m_Target, previous);
    fs::rename(m_Staging, m_Target);
    m_Committed = true;
    fs::remove_all(previous, ignored);
}

void StagedStore::CommitInPlace(const std::function<bool(std::string_view)>& belongs,
                                const std::string& lastName)
{
    const fs::path replaced = Folder(m_Target.parent_path(), kReplacedPrefix);
    std::error_code ignored;
    fs::remove_all(replaced, ignored);
    fs::create_directory(replaced);
    std::vector<std::string> movedIn;
    try
    {
        // The mark comes first and goes once the new list is in place: a run killed between
        // the two leaves it, and the next run puts the earlier files back.
        if (std::FILE* mark = std::fopen((replaced / kMovingMark).c_str(), "wb");
            !mark || std::fclose(mark) != 0)
            throw Platform::IoError("cannot write in " + replaced.string());
        // The earlier list goes first, so that no list names a mix of the two stores' files.
        MoveIfThere(m_Target / lastName, replaced / lastName);
        for (auto& name : NamesIn(m_Staging))
        {
            if (name == lastName)
                continue;
            MoveIfThere(m_Target / name, replaced / name);
            MoveIfThere(m_Staging / name, m_Target / name);
            movedIn.push_back(std::move(name));
        }
        for (const auto& name : NamesIn(m_Target))
            if (name != lastName && !belongs(name))
                MoveIfThere(m_Target / name, replaced / name);
        if (!MoveIfThere(m_Staging / lastName, m_Target / lastName))
            throw Platform::IoError("the new file list is missing from " + m_Staging.string());
    }
    catch (...)
    {
        try
        {
            for (const auto& name : movedIn)
                if (!fs::exists(fs::symlink_status(replaced / name, ignored)))
                    fs::remove(m_Target / name, ignored); // new in this store: nothing to put back
            PutBack(replaced, m_Target);
            fs::remove_all(replaced, ignored);
        }
        catch (...)
        {
            // The replaced folder stays with its mark: the next run puts the rest back.
        }
        throw;
    }
    fs::remove(replaced / kMovingMark);
    m_Committed = true;
    fs::remove_all(replaced, ignored);
    fs::remove_all(m_Staging, ignored);
}

void StagedStore::CreateOutput(const fs::path& output)
{
    std::vector<fs::path> missing;
    for (auto at = fs::absolute(output); !at.empty() && !fs::exists(at); at = at.parent_path())
    {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir)
    {
        fs::create_directory(*dir);
        m_Made.push_back(*dir);
    }
}

// Staging folders of killed runs are removed. A killed run's earlier files are put back where
// it had not finished putting the new store in place: a whole commit killed between its two
// renames left no "files/" but the previous folder, an in-place commit its replaced folder
// with the mark.
void StagedStore::SettleLeftovers(const fs::path& output)
{
    for (const auto& entry : fs::directory_iterator(output))
    {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (const auto owner = LeftoverOwner(name, kPreviousPrefix); owner && IsGone(*owner))
        {
            if (!fs::exists(fs::symlink_status(m_Target, ignored)))
                fs::rename(entry.path(), m_Target);
            else
                fs::remove_all(entry.path());
        }
        else if (const auto owner = LeftoverOwner(name, kReplacedPrefix); owner && IsGone(*owner))
        {
            if (fs::exists(entry.path() / kMovingMark) && fs::is_directory(m_Target))
                PutBack(entry.path(), m_Target);
            fs::remove_all(entry.path());
        }
        else if (const auto owner = LeftoverOwner(name, kStagingPrefix); owner && IsGone(*owner))
            fs::remove_all(entry.path());
    }
}
} // namespace Pack
