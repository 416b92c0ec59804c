#include "GameRoot.h"

#include "SaveGame.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace MyGame
{
namespace
{
constexpr const char* kSettingsPath = "Config/Settings.json";
constexpr const char* kBadgePath = "UI/Badge.png";
constexpr const char* kScenePath = "Scenes/Meadow.scene";
constexpr const char* kSaveFileName = "save.bytes";

// Every line of the game's log starts with its name, so that a log of the whole app can be
// searched for it.
void Say(const std::string& line)
{
    LogUtils::Info("MyGame: " + line);
}
} // namespace

void GameRoot::SetProperty(std::string_view name, const Platform::PropertyValue& value)
{
    if (name == "playerName")
        m_PlayerName = value.AsString();
    else if (name == "framesToRun")
    {
        if (value.AsInteger() < 0)
            throw Platform::ArgumentOutOfRangeError("MyGame::GameRoot: framesToRun must be at least 0");
        m_FramesToRun = value.AsInteger();
    }
    else
        throw Platform::ArgumentError("MyGame::GameRoot has no property " + std::string(name));
}

void GameRoot::Awake()
{
    Say(fmt::format("awake on \"{}\" for {}", Owner()->Name(), m_PlayerName));
    // The run-app event fires right after this template is spawned. It is one function on the
    // bridge, which the app may have set already: chain to it rather than replace it.
    if (AppBridge* bridge = AppBridge::Instance())
        bridge->OnRunApp = [previous = std::move(bridge->OnRunApp)]
        {
            if (previous)
                previous();
            Say("run-app event: the game has control");
        };
}

void GameRoot::Start()
{
    StartTask(Play());
}

void GameRoot::Update()
{
    if (++m_Frames != m_FramesToRun)
        return;
    Say(fmt::format("ran {} frames; asking the engine to quit", m_Frames));
    Platform::Engine::RequestQuit();
}

void GameRoot::OnDestroy()
{
    Say("root destroyed");
}

Platform::FrameTask GameRoot::Play()
{
    // The pool holds what the game loads for as long as the game runs.
    auto pool = std::make_shared<LoadUtils::ResourcePool>();

    // A data file: its bytes as stored.
    Platform::SharedBytes settingsBytes;
    co_await LoadUtils::CoLoadBytes(
        kSettingsPath, [&](const Platform::SharedBytes& bytes) { settingsBytes = bytes; }, pool);
    if (!settingsBytes)
        throw Platform::InvalidOperationError(std::string("the file ") + kSettingsPath + " did not load");
    const auto settings = Platform::JsonValue::parse(settingsBytes->begin(), settingsBytes->end());
    Say(fmt::format("settings {}: start at level {} with {} coins", kSettingsPath,
                    settings.at("startLevel").get<int>(), settings.at("startCoins").get<int>()));

    // An asset: a texture from its bundle.
    std::shared_ptr<Platform::Texture> badge;
    co_await LoadUtils::CoLoadAsset(
        kBadgePath,
        [&](const std::shared_ptr<Platform::Object>& asset)
        { badge = std::dynamic_pointer_cast<Platform::Texture>(asset); },
        pool);
    if (Platform::IsMissing(badge))
        throw Platform::InvalidOperationError(std::string("the texture ") + kBadgePath + " did not load");
    Say(fmt::format("texture {} is {}x{}", kBadgePath, badge->Width(), badge->Height()));

    // A scene, added to the loaded ones. The callback may run after this task has ended, so
    // what it writes lives on the heap.
    auto sceneLoaded = std::make_shared<std::optional<bool>>();
    LoadUtils::LoadSceneAsync(
        kScenePath, [sceneLoaded](bool succeeded) { *sceneLoaded = succeeded; }, true);
    while (!sceneLoaded->has_value())
        co_await Platform::NextFrame();
    if (!**sceneLoaded)
        throw Platform::InvalidOperationError(std::string("the scene ") + kScenePath + " did not load");
    Say(fmt::format("scene {} loaded", kScenePath));

    // Saving: the record written in the data-stream format to the writable data directory,
    // replaced whole so that a crash never leaves half a save, then read back.
    SaveGame save;
    save.PlayerName = m_PlayerName;
    save.Level = settings.at("startLevel").get<std::int32_t>();
    save.Coins = settings.at("startCoins").get<std::int64_t>();
    save.Badges = {std::string(kBadgePath)};
    const std::string savePath =
        (std::filesystem::path(Platform::Application::PersistentDataPath()) / kSaveFileName).string();
    Platform::AtomicFile::Replace(savePath, save.ToBytes());
    const SaveGame loaded = SaveGame::FromBytes(FileUtils::FileReadAllBytes(savePath));
    if (loaded.PlayerName != save.PlayerName || loaded.Level != save.Level || loaded.Coins != save.Coins ||
        loaded.Badges != save.Badges)
        throw Platform::InvalidOperationError("the save " + savePath + " did not read back as written");
    Say(fmt::format("saved {} (level {}, {} coins, {} badge) and read it back", savePath, loaded.Level,
                    loaded.Coins, loaded.Badges.size()));
}

void Flag::SetProperty(std::string_view name, const Platform::PropertyValue& value)
{
    if (name != "badge")
        throw Platform::ArgumentError("MyGame::Flag has no property " + std::string(name));
    m_BadgePath = value.AsAsset().Path;
}

void Flag::Start()
{
    // The scene's bundle depends on the badge's, so the texture is loaded by now: a Sync load
    // hands it over at once.
    const auto badge = std::dynamic_pointer_cast<Platform::Texture>(LoadUtils::LoadAsset(m_BadgePath));
    if (Platform::IsMissing(badge))
        LogUtils::Error("MyGame: the flag's badge " + m_BadgePath + " is not loaded");
    else
        Say(fmt::format("flag on \"{}\" shows {} ({}x{})", Owner()->Name(), m_BadgePath, badge->Width(),
                        badge->Height()));
}
} // namespace MyGame
