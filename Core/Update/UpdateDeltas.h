// The update's use of binary deltas (DeltaIndex, doc/Update.md): the signed delta index of the
// offered version, the file list rebuilt from a list delta, and for each file to fetch the
// delta from a base the client holds (in the update in force or in the package, by digest).
// A delta never weakens what is checked: the rebuilt list's signature is checked as the
// downloaded list's is, and a rebuilt file counts only when its size and MD5 are the list's.
// Any failure of a delta (a missing or refused index, a download, an apply, a check) only
// means the whole file is fetched instead.
// Threads: the frame tasks and Choose run on the main thread; RebuildList and the apply
// (DeltaPatch) may run on a worker.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Utils/LoadUtils.h"

#include <map>
#include <optional>
#include <string>

class APPBRIDGE_API UpdateDeltas
{
public:
    /// `listName` is the file list's stored name; `inForce` must outlive this object.
    UpdateDeltas(std::string baseUrl, std::string listName, const LoadUtils::FileListInfo& inForce,
                 const UpdateFolders& folders);

    /// Downloads the delta index and its signature and keeps the index when the signature is
    /// a trusted one (UpdateSignature, as for the list). Nothing is kept otherwise (logged
    /// when the server has an index but it is refused).
    Platform::FrameTask CoFetchIndex();
    const std::optional<DeltaIndex>& Index() const noexcept { return m_Index; }

    /// When the index offers a delta from the payload of the list in force, downloads it and
    /// rebuilds the new list file into `list`, which is left empty when anything fails (the
    /// caller then downloads the whole list). The rebuilt list must have the size and MD5 the
    /// index names; the caller checks its signature as for a downloaded one.
    Platform::FrameTask CoFetchList(Platform::OptionalBytes& list);

    /// Once the list is verified: the index is dropped unless it was made for exactly that
    /// list (an index of another version names other files).
    void KeepIndexFor(Platform::ByteView verifiedList);

    /// Finds, on a worker, the files the client holds that deltas of the index start from (a
    /// scan of the list in force, which a million entries make too long for a frame). Choose
    /// finds none before this ran.
    Platform::FrameTask CoFindBases();

    /// The delta to fetch for the file of `size` bytes and MD5 `to`: the smallest one from a
    /// base the client holds, and the base's path; nothing when the whole file is to be
    /// fetched.
    struct Choice
    {
        DeltaIndex::FileDelta Delta;
        std::string BasePath;
    };
    std::optional<Choice> Choose(const Platform::Md5::Digest& to, std::uint64_t size);

    /// The new list file from the payload of `inForce` and a list delta; raises FormatError.
    static Platform::Bytes RebuildList(const LoadUtils::FileListInfo& inForce, Platform::ByteView delta,
                                       std::uint64_t listSize);

private:
    void IndexBases(const Platform::OptionalString& package);

    std::string m_BaseUrl;
    std::string m_ListName;
    const LoadUtils::FileListInfo& m_InForce;
    UpdateFolders m_Folders;
    std::optional<DeltaIndex> m_Index;
    // Digest -> the path of a file with it that the client holds, built once on first use.
    std::optional<std::map<Platform::Md5::Digest, std::string>> m_Bases;
};
