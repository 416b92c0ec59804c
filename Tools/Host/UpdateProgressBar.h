// The host's progress bar for an update download: bytes and files done of those to fetch.
// On a terminal it is one line redrawn in place at each report; elsewhere (a pipe, a file)
// it writes an ordinary line at the first report, as each file completes, at each tenth of
// the bytes and at the end, so a log holds a few lines, not one per frame.
// Main thread only.
#pragma once

#include "appbridge/Update/ResourceUpdate.h"

#include <string>

class UpdateProgressBar
{
public:
    /// A report of the download (ResourceUpdate::Options::OnProgress).
    void Show(const ResourceUpdate::Progress& progress);
    /// The download ended: the last state stays shown.
    void Finish(const ResourceUpdate::Progress& progress);

    /// "update [#####...............]  25%  1 of 4 files, 16.0 KiB of 64.0 KiB".
    static std::string Text(const ResourceUpdate::Progress& progress);

private:
    bool m_Shown = false;
    std::string m_LastText;
    std::size_t m_LastFiles = 0;
    int m_LastTenth = 0;
};
