// The folder a new store's "files/" is built in beside the output, and the step that puts it in
// force: whole (the folder takes the place of "files/") or in place (the staged files move into
// the earlier "files/", whose other files are kept or removed), so that a failure or a killed
// run leaves the earlier store as it was. Folders that killed runs left are cleaned up, or put
// back where they held the only copy of the earlier store.
// Thread rules: one thread; Path() and Target() may be read from any thread meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Pack
{
class StagedStore
{
public:
    /// Creates the output's missing folders, settles what earlier killed runs left, and makes
    /// an empty staging folder. Raises the file system's errors.
    explicit StagedStore(const std::filesystem::path& output);
    /// Without a commit: removes the staging folder and the output folders it made.
    ~StagedStore();
    StagedStore(const StagedStore&) = delete;
    StagedStore& operator=(const StagedStore&) = delete;

    /// The staging folder.
    const std::filesystem::path& Path() const noexcept { return m_Staging; }
    /// The store's "files/" folder in the output.
    const std::filesystem::path& Target() const noexcept { return m_Target; }
    /// Whether "files/" was there as a folder of its own (no link), whose files may be kept.
    bool HasEarlierFiles() const noexcept { return m_HasEarlier; }

    /// Replaces "files/" by the staging folder.
    void Commit();
    /// Moves every staged file into "files/" and removes each entry of "files/" for which
    /// `belongs` is false, `lastName` (the file list) last of all. A failure on the way puts the
    /// earlier files back; a run killed on the way is put back by the next one.
    void CommitInPlace(const std::function<bool(std::string_view name)>& belongs,
                       const std::string& lastName);

private:
    void CreateOutput(const std::filesystem::path& output);
    void SettleLeftovers(const std::filesystem::path& output);

    std::filesystem::path m_Target;
    std::filesystem::path m_Staging;
    std::vector<std::filesystem::path> m_Made; // outermost first
    bool m_HasEarlier = false;
    bool m_Committed = false;
};
} // namespace Pack
