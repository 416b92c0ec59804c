/*
 * Runs one update check per fetcher and logs how it ended. RunAppRaised only sets a flag; the next
 * Update sees it, notes the version in force and starts the download as a task. That task feeds
 * the progress bar through one callback and reports its result through the other.
 */
#include "UpdateFetcher.h"

#include "HostLog.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Update/ResourceUpdate.h"
#include "appbridge/Utils/LoadUtils.h"

namespace
{
std::int32_t VersionInForce()
{
    const LoadUtils::FileListInfo* list = LoadUtils::FileList();
    return list ? list->ResourceVersion : 0;
}
} // namespace

void UpdateFetcher::Update()
{
    if (!m_Wanted || m_Started)
        return;
    // Never cleared, so later frames return early and a failed check is not tried again by this
    // fetcher.
    m_Started = true;
    const std::int32_t inForce = VersionInForce();
    HostLog::Info(
        fmt::format("looking for an update at {} (resource version {} in force)", m_BaseUrl, inForce));
    ResourceUpdate::Options options;
    options.BaseUrl = m_BaseUrl;
    // Both callbacks keep a plain pointer to this fetcher, so it has to live as long as they can
    // be called.
    options.OnProgress = [this](const ResourceUpdate::Progress& progress) { m_Bar.Show(progress); };
    StartTask(ResourceUpdate::CoUpdate(
        std::move(options),
        [this, inForce](const ResourceUpdate::Result& result)
        {
            m_Bar.Finish(result.Final);
            switch (result.Status)
            {
            case ResourceUpdate::Outcome::Applied:
                HostLog::Info(fmt::format("update to resource version {} downloaded, verified and in force; "
                                          "the app restarts",
                                          result.OfferedVersion));
                break;
            case ResourceUpdate::Outcome::UpToDate:
                // This outcome covers two cases, told apart by the versions: with 5 in force, an
                // offer of 7 was discarded by the launch guard, while 5 or 4 is simply not newer.
                if (result.OfferedVersion > inForce)
                    HostLog::Info(fmt::format("the update at {} offers resource version {}, which the launch "
                                              "guard discarded; resource version {} stays in force",
                                              m_BaseUrl, result.OfferedVersion, inForce));
                else
                    HostLog::Info(fmt::format("the update at {} offers resource version {}: nothing newer "
                                              "than resource version {} in force",
                                              m_BaseUrl, result.OfferedVersion, inForce));
                break;
            case ResourceUpdate::Outcome::Failed:
                HostLog::Error(fmt::format("the update from {} is not applied: {}; resource version {} "
                                           "stays in force",
                                           m_BaseUrl, result.Error, inForce));
                break;
            }
        }));
}
