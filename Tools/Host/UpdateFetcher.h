// The host's update check: once the start has raised the run-app event, fetches the update
// folder at a URL with the update facility (ResourceUpdate::CoUpdate) and shows its progress
// bar and outcome. An update put in force restarts the app (the facility asks the bridge); the
// restarted host checks again and finds nothing newer, since the facility takes only a list
// higher than the one in force. The update's list is trusted only when signed by one of the
// trusted code keys, which the host takes from its command line.
// Main thread only (a behaviour on the bridge's object).
#pragma once

#include "UpdateProgressBar.h"
#include "appbridge/Platform/Engine/Component.h"

#include <string>

class UpdateFetcher final : public Platform::Behaviour
{
public:
    explicit UpdateFetcher(std::string baseUrl) : m_BaseUrl(std::move(baseUrl)) {}

    /// The run-app event was raised: the check starts in the next frame.
    void RunAppRaised() { m_Wanted = true; }

protected:
    void Update() override;

private:
    std::string m_BaseUrl;
    bool m_Wanted = false;
    bool m_Started = false;
    UpdateProgressBar m_Bar;
};
