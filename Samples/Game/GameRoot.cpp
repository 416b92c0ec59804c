/*
 * Plays the sample's one run. Start launches the Play task, which loads two textures and a string
 * table, adds a scene, then composes a picture and writes it as PNG, while Update counts frames
 * beside it. The two share m_Played, which Play sets at its end and Update reads for its message.
 * The frame limit does not wait for Play: the quit is requested at the set count whether or not
 * the work is done.
 */
#include "GameRoot.h"

#include "Picture.h"
#include "StringTable.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace SampleGame
{
namespace
{
constexpr const char* kBackgroundPath = "UI/Background.png";
constexpr const char* kIconPath = "UI/Icon.png";
constexpr const char* kStringsPath = "Text/Strings.bytes";
constexpr const char* kScenePath = "Scenes/Main.scene";

void Say(const std::string& line)
{
    LogUtils::Info("SampleGame: " + line);
}

std::shared_ptr<Platform::Texture> AsTexture(const std::shared_ptr<Platform::Object>& asset, const char* path)
{
    // The cast gives null for an asset that is not a Texture, so the check has to stand between it
    // and the first use of Width().
    auto texture = std::dynamic_pointer_cast<Platform::Texture>(asset);
    if (Platform::IsMissing(texture))
        throw Platform::InvalidOperationError(std::string("the texture ") + path + " did not load");
    Say(fmt::format("loaded texture {} ({}x{})", path, texture->Width(), texture->Height()));
    return texture;
}
} // namespace

void GameRoot::SetProperty(std::string_view name, const Platform::PropertyValue& value)
{
    if (name != "framesToRun")
        throw Platform::ArgumentError("SampleGame::GameRoot has no property " + std::string(name));
    const std::int64_t frames = value.AsInteger();
    if (frames < 0)
        throw Platform::ArgumentOutOfRangeError("SampleGame::GameRoot: framesToRun must be at least 0, not " +
                                                std::to_string(frames));
    // Assigned after the range check, so a rejected value leaves the earlier count in place.
    m_FramesToRun = frames;
}

void GameRoot::Start()
{
    if (m_FramesToRun == 0)
        Say(fmt::format("started on \"{}\"; playing until the host ends the run", Owner()->Name()));
    else
        Say(fmt::format("started on \"{}\"; playing for {} frames", Owner()->Name(), m_FramesToRun));
#if SAMPLE_GAME_EDITION != 1
    Say(fmt::format("this is edition {} of the game's code", SAMPLE_GAME_EDITION));
#endif
    StartTask(Play());
}

void GameRoot::Update()
{
    // The count rises before the comparison, so with 60 the quit is requested in the 60th Update.
    // Testing for equality makes the request happen once, and a limit of 0 does not match because
    // the first value compared is 1.
    if (++m_Frames != m_FramesToRun)
        return;
    Say(fmt::format("ran {} frames{}; asking the engine to quit", m_Frames,
                    m_Played ? "" : " without finishing its work"));
    Platform::Engine::RequestQuit();
}

Platform::FrameTask GameRoot::Play()
{
    // Everything loaded for the game is held by its pool until the game ends.
    auto pool = std::make_shared<LoadUtils::ResourcePool>();

    std::vector<std::shared_ptr<Platform::Object>> textures;
    // The callback captures by reference: textures lives in the coroutine's frame, which stays in
    // place while Play is suspended at the co_await below.
    Platform::FrameTask loadTextures = LoadUtils::CoLoadAssetList(
        {kBackgroundPath, kIconPath}, [&](const auto& assets) { textures = assets; }, pool);
    co_await loadTextures;
    // The indexes rely on the results coming in the order of the paths: 0 is the background, 1 the
    // icon. If the list came back shorter, at() raises std::out_of_range instead of reading past
    // its end.
    const auto background = AsTexture(textures.at(0), kBackgroundPath);
    const auto icon = AsTexture(textures.at(1), kIconPath);

    std::shared_ptr<Platform::Object> stringsAsset;
    Platform::FrameTask loadStrings = LoadUtils::CoLoadAsset(
        kStringsPath, [&](const auto& asset) { stringsAsset = asset; }, pool);
    co_await loadStrings;
    const auto stringsBytes = std::dynamic_pointer_cast<Platform::BinaryAsset>(stringsAsset);
    if (Platform::IsMissing(stringsBytes))
        throw Platform::InvalidOperationError(std::string("the string table ") + kStringsPath +
                                              " did not load");
    const StringTable strings = StringTable::FromBytes(stringsBytes->Data());
    Say(fmt::format("string table {}: {} rows in {} languages; title \"{}\" / \"{}\"", kStringsPath,
                    strings.Rows.size(), strings.Languages.size(), strings.Text("title", "en"),
                    strings.Text("title", "zh")));

    // The callback may outlive this task (it runs in the loader's completion), so the result
    // lives on the heap.
    auto sceneLoaded = std::make_shared<std::optional<bool>>();
    LoadUtils::LoadSceneAsync(
        kScenePath, [sceneLoaded](bool succeeded) { *sceneLoaded = succeeded; }, true);
    // An empty optional means the load is still running, which a plain bool could not tell from a
    // load that ended in false. Each turn gives up one frame.
    while (!sceneLoaded->has_value())
        co_await Platform::NextFrame();
    // The first star reaches the optional through the shared pointer, the second the bool inside
    // it.
    if (!**sceneLoaded)
        throw Platform::InvalidOperationError(std::string("the scene ") + kScenePath + " did not load");
    std::string roots;
    // The separator is added once roots holds text, so "A" and "B" become "A, B" with no comma at
    // either end.
    for (const auto& root : Platform::Scene::Main().RootObjects())
        roots += (roots.empty() ? "" : ", ") + root->Name();
    Say(fmt::format("scene {} added to the current ones; root objects now: {}", kScenePath, roots));

    const Platform::Bytes png = ComposePicture(*background, *icon);
    const std::string path =
        (std::filesystem::path(Platform::Application::TemporaryCachePath()) / kPictureFileName).string();
    Platform::AtomicFile::Replace(path, png);
    Say(fmt::format("picture of {}x{} composed from {} and {}, written to {} ({} bytes)", kPictureWidth,
                    kPictureHeight, kBackgroundPath, kIconPath, path, png.size()));
    // Reached only when every step above succeeded, so Update's message says the work was not
    // finished if Play is still waiting or has ended with an error.
    m_Played = true;
}
} // namespace SampleGame
