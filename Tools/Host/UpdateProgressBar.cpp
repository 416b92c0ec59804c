/*
 * Turns download reports into a status text and decides which of them are worth writing. Show and
 * Finish both build the text with Text, passing it the rate that Rate measures from the first
 * report on. What was last written is kept, so that Show can drop repeats and, where the line
 * cannot be redrawn in place, small steps too. Finish comes last and ends the status.
 */
#include "UpdateProgressBar.h"

#include "Common/Counted.h"
#include "HostLog.h"
#include "appbridge/Platform/Format.h"

#include <chrono>
#include <cmath>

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

// "45 s", "3 min 20 s", "2 h 5 min"; under a second reads "1 s".
std::string Duration(double seconds)
{
    // Rounds up before the unit is chosen, so 59.2 s becomes 60 and reads "1 min 0 s".
    const auto whole = static_cast<std::uint64_t>(std::max(1.0, std::ceil(seconds)));
    if (whole < 60)
        return fmt::format("{} s", whole);
    if (whole < 3600)
        return fmt::format("{} min {} s", whole / 60, whole % 60);
    return fmt::format("{} h {} min", whole / 3600, whole % 3600 / 60);
}

// A rate is told only over this much time, so the first burst does not read as the speed.
constexpr double kMinimumSecondsForARate = 0.5;

// Thousandths of the bytes done; an update with nothing to fetch is complete.
int Permille(const ResourceUpdate::Progress& progress)
{
    if (progress.BytesTotal == 0)
        return 1000;
    // The cap keeps the result within 0 to 1000; more would make the count of dots in Text
    // negative. The division rounds down, so 1000 is reached only when every byte is done.
    const std::uint64_t done = std::min(progress.BytesDone, progress.BytesTotal);
    return static_cast<int>(done * 1000 / progress.BytesTotal);
}
} // namespace

UpdateProgressBar::UpdateProgressBar(std::function<double()> secondsNow) : m_SecondsNow(std::move(secondsNow))
{
    if (!m_SecondsNow)
        m_SecondsNow = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
}

std::string UpdateProgressBar::Text(const ResourceUpdate::Progress& progress,
                                    std::optional<double> bytesPerSecond)
{
    const int permille = Permille(progress);
    const int filled = permille * kBarWidth / 1000;
    std::string text = fmt::format("update [{}{}] {:3}%  {} of {}, {} of {}", std::string(filled, '#'),
                                   std::string(kBarWidth - filled, '.'), permille / 10, progress.FilesDone,
                                   ToolText::Counted(progress.FilesTotal, "file", "files"),
                                   Size(progress.BytesDone), Size(progress.BytesTotal));
    if (bytesPerSecond && *bytesPerSecond > 0)
    {
        text += ", " + Size(static_cast<std::uint64_t>(*bytesPerSecond)) + "/s";
        // The test also keeps the unsigned subtraction from wrapping. With 100 KiB left at 8
        // KiB/s, 12.5 s reads "13 s left".
        if (progress.BytesDone < progress.BytesTotal)
            text +=
                ", " +
                Duration(static_cast<double>(progress.BytesTotal - progress.BytesDone) / *bytesPerSecond) +
                " left";
    }
    return text;
}

std::optional<double> UpdateProgressBar::Rate(const ResourceUpdate::Progress& progress)
{
    const double now = m_SecondsNow();
    if (!m_FirstSeconds)
    {
        m_FirstSeconds = now;
        m_FirstBytes = progress.BytesDone; // a resumed download starts with bytes done
        return std::nullopt;
    }
    const double elapsed = now - *m_FirstSeconds;
    // No gain since the first report gives no rate, which also guards the unsigned subtraction
    // below. Starting at 40 MiB and reaching 48 MiB 4 s later gives 2 MiB/s.
    if (elapsed < kMinimumSecondsForARate || progress.BytesDone <= m_FirstBytes)
        return std::nullopt;
    return static_cast<double>(progress.BytesDone - m_FirstBytes) / elapsed;
}

void UpdateProgressBar::Show(const ResourceUpdate::Progress& progress)
{
    std::string text = Text(progress, Rate(progress));
    if (m_Shown && text == m_LastText)
        return;
    const int tenth = Permille(progress) / 100;
    // Compared with the last line written, not the last report: going from 349 to 350 thousandths
    // stays in tenth 3, while 400 starts tenth 4 and earns a line.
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
        // Not held back by the tenth or file test, so the final state is written even when Show
        // skipped it.
        std::string text = Text(progress, Rate(progress));
        if (text != m_LastText)
            HostLog::Status(text);
        m_LastText = std::move(text);
    }
    HostLog::EndStatus();
}
