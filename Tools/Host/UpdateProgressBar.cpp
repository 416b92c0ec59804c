#include "UpdateProgressBar.h"

#include "HostLog.h"
#include "appbridge/Platform/Format.h"

namespace
{
constexpr int kBarWidth = 30;

std::string Size(std::uint64_t bytes)
{
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    if (bytes < 1024 * 1024)
        return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024 * 1024));
}

// Thousandths of the bytes done; an update with nothing to fetch is complete.
int Permille(const ResourceUpdate::Progress& progress)
{
    if (progress.BytesTotal == 0)
        return 1000;
    const std::uint64_t done = std::min(progress.BytesDone, progress.BytesTotal);
    return static_cast<int>(done * 1000 / progress.BytesTotal);
}
} // namespace

std::string UpdateProgressBar::Text(const ResourceUpdate::Progress& progress)
{
    const int permille = Permille(progress);
    const int filled = permille * kBarWidth / 1000;
    return fmt::format("update [{}{}] {:3}%  {} of {} files, {} of {}", std::string(filled, '#'),
                       std::string(kBarWidth - filled, '.'), permille / 10, progress.FilesDone,
                       progress.FilesTotal, Size(progress.BytesDone), Size(progress.BytesTotal));
}

void UpdateProgressBar::Show(const ResourceUpdate::Progress& progress)
{
    std::string text = Text(progress);
    if (m_Shown && text == m_LastText)
        return;
    const int tenth = Permille(progress) / 100;
    const bool worthALine = !m_Shown || progress.FilesDone != m_LastFiles || tenth != m_LastTenth;
    if (!HostLog::StatusRedrawnInPlace() && !worthALine)
        return;
    HostLog::Status(text);
    m_Shown = true;
    m_LastText = std::move(text);
    m_LastFiles = progress.FilesDone;
    m_LastTenth = tenth;
}

void UpdateProgressBar::Finish(const ResourceUpdate::Progress& progress)
{
    if (m_Shown)
    {
        std::string text = Text(progress);
        if (text != m_LastText)
            HostLog::Status(text);
        m_LastText = std::move(text);
    }
    HostLog::EndStatus();
}
