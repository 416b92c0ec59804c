// The sample game's root component: the app template's root object carries it, so the game
// begins when the start sequence spawns that template. It loads its content through the
// resident layer's loading facade, composes a picture from its textures, writes it as a PNG
// and, after a set number of frames, asks the engine to quit.
// Main thread only, like every behaviour.
#pragma once

#include "Platform/Engine/Component.h"
#include "Platform/Engine/FrameTask.h"

#include <cstdint>
#include <string>

namespace SampleGame
{
class GameRoot : public Platform::Behaviour
{
public:
    /// Frames the game runs from its first-frame start before it asks the engine to quit.
    static constexpr std::int64_t kFramesToRun = 60;
    /// The picture's file name, in the temporary cache directory.
    static constexpr const char* kPictureFileName = "sample-picture.png";

protected:
    void Start() override;
    void Update() override;

private:
    Platform::FrameTask Play();

    std::int64_t m_Frames = 0;
    bool m_Played = false;
};
} // namespace SampleGame
