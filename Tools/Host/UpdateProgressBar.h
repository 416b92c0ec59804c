// The host's progress bar for an update download: bytes and files done of those to fetch, the
// rate since the first report and the time left at that rate.
// On a terminal it is one line redrawn in place at each report; elsewhere (a pipe, a file)
// it writes an ordinary line at the first report, as each file completes, at each tenth of
// the bytes and at the end, so a log holds a few lines, not one per frame.
// Main thread only.
#pragma once

#include "appbridge/Update/ResourceUpdate.h"

#include <functional>
#include <optional>
#include <string>

class UpdateProgressBar
{
public:
    /// `secondsNow` reads a monotonic clock in seconds (default: the steady clock).
    explicit UpdateProgressBar(std::function<double()> secondsNow = {});

    /// A report of the download (ResourceUpdate::Options::OnProgress).
    void Show(const ResourceUpdate::Progress& progress);
    /// The download ended: the last state stays shown.
    void Finish(const ResourceUpdate::Progress& progress);

    /// "update [#####...............]  25%  1 of 4 files, 16.0 KiB of 64.0 KiB, 8.0 KiB/s, 6 s left".
    /// The rate (bytes per second) is left out while it is unknown, the time left also once
    /// everything is fetched.
    static std::string Text(const ResourceUpdate::Progress& progress, std::optional<double> bytesPerSecond);

private:
    // The rate since the first report, once there is one to tell.
    std::optional<double> Rate(const ResourceUpdate::Progress& progress);

    std::function<double()> m_SecondsNow;
    std::optional<double> m_FirstSeconds;
    std::uint64_t m_FirstBytes = 0;
    bool m_Shown = false;
    std::string m_LastText;
    std::size_t m_LastFiles = 0;
    int m_LastTenth = 0;
};
