// The sample game's root component: the app template's root object carries it, so the game
// begins when the start sequence spawns that template. It loads its content through the
// resident layer's loading facade, composes a picture from its textures, writes it as a PNG
// and, after a set number of frames (its template's "framesToRun", 60 when not given; 0 plays
// on until the host ends the run), asks the engine to quit.
// Main thread only, like every behaviour.
#pragma once

#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/FrameTask.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SampleGame
{
class GameRoot : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    /// Frames the game runs from its first-frame start before it asks the engine to quit,
    /// unless its template says otherwise.
    static constexpr std::int64_t kDefaultFramesToRun = 60;
    /// The picture's file name, in the temporary cache directory.
    static constexpr const char* kPictureFileName = "sample-picture.png";

    /// "framesToRun": an integer of at least 0.
    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override;

protected:
    void Start() override;
    void Update() override;

private:
    Platform::FrameTask Play();

    std::int64_t m_FramesToRun = kDefaultFramesToRun;
    std::int64_t m_Frames = 0;
    bool m_Played = false;
};
} // namespace SampleGame
