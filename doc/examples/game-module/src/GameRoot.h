// The game's root component. The app template (App/AppRoot.prefab) carries it on its root
// object, so the game gets control when the start sequence spawns that template: the engine
// hands it the template's property values, wakes it, starts it and updates it every frame.
// It loads the game's settings file, its badge texture and its first scene, saves the
// player's progress and reads it back, and asks the engine to quit after the frames its
// template gives it (0: plays on until the host ends the run).
// Main thread only, like every behaviour.
#pragma once

#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/FrameTask.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace MyGame
{
class GameRoot : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    /// "playerName" (a string) and "framesToRun" (an integer of at least 0).
    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override;

protected:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    Platform::FrameTask Play();

    std::string m_PlayerName = "player";
    std::int64_t m_FramesToRun = 120;
    std::int64_t m_Frames = 0;
};

/// A component of the scene Scenes/Meadow.scene: shows the texture its "badge" property
/// names.
class Flag : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override;

protected:
    void Start() override;

private:
    std::string m_BadgePath;
};
} // namespace MyGame
