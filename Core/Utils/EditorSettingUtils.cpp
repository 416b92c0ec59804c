#include "appbridge/Utils/EditorSettingUtils.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Utils/FileUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace
{
constexpr std::uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

// The shared store. The engine calls it from the main thread only; the lock keeps two
// threads that call it anyway from each building a store.
std::mutex g_EditorSettingLock;
std::unique_ptr<EditorSettingUtils> g_EditorSetting;

// Serialising a throwaway value serves as the check: dump raises JsonError for text that is not
// valid UTF-8, and the caller gets an ArgumentError naming the offending part instead.
void RequireUtf8(std::string_view text, std::string_view what)
{
    try
    {
        (void)Platform::JsonValue(std::string(text)).dump();
    }
    catch (const Platform::JsonError&)
    {
        throw Platform::ArgumentError("EditorSettingUtils: the " + std::string(what) +
                                      " is not valid UTF-8 text.");
    }
}
} // namespace

EditorSettingUtils& EditorSettingUtils::EditorSetting()
{
    // Held during construction as well, so a second thread waits and then finds the finished
    // store.
    std::lock_guard lock(g_EditorSettingLock);
    if (!g_EditorSetting)
        g_EditorSetting = std::make_unique<EditorSettingUtils>(SettingsPathIn(AppBridge::TemporaryPath()));
    return *g_EditorSetting;
}

std::string EditorSettingUtils::SettingsPathIn(const Platform::OptionalString& directory)
{
    const std::string name(kFileName);
    if (!directory || directory->empty())
        return name;
    // Both "cache" and "cache/" give "cache/EditorSettings.json".
    if (directory->back() == '/' || directory->back() == '\\')
        return *directory + name;
    return *directory + "/" + name;
}

EditorSettingUtils::EditorSettingUtils(std::string path) : m_JsonPath(std::move(path))
{
    FileUtils::CreateDirectoryFromFile(m_JsonPath);
    LoadSettings();
}

void EditorSettingUtils::LoadSettings()
{
    if (m_RootNode)
        return;
    if (!FileUtils::FileExist(m_JsonPath))
    {
        m_RootNode = Platform::JsonValue::object();
        return;
    }
    const Platform::Bytes bytes = FileUtils::FileReadAllBytes(m_JsonPath);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.size() >= 3 &&
        std::equal(text.begin(), text.begin() + 3, reinterpret_cast<const char*>(kUtf8Bom)))
        text.remove_prefix(3);
    Platform::JsonValue root;
    bool tooDeep = false;
    try
    {
        // The parser keeps no recursion of its own. For a new object or array it reports how
        // many are open around it (none for the document's own object).
        root = Platform::JsonValue::parse(
            text,
            [&](int depth, Platform::JsonValue::parse_event_t event, Platform::JsonValue&)
            {
                if ((event == Platform::JsonValue::parse_event_t::object_start ||
                     event == Platform::JsonValue::parse_event_t::array_start) &&
                    depth >= kMaxNesting)
                    tooDeep = true;
                return !tooDeep;
            });
    }
    catch (const Platform::JsonError& error)
    {
        throw Platform::FormatError("EditorSettingUtils: the settings file '" + m_JsonPath +
                                    "' cannot be parsed: " + error.what());
    }
    if (tooDeep)
        throw Platform::FormatError("EditorSettingUtils: the settings file '" + m_JsonPath +
                                    "' nests deeper than " + std::to_string(kMaxNesting) + " levels.");
    // Members by key need an object; anything else would fail every later get and set.
    if (!root.is_object())
        throw Platform::FormatError("EditorSettingUtils: the settings file '" + m_JsonPath +
                                    "' does not hold a JSON object.");
    m_RootNode = std::move(root);
}

void EditorSettingUtils::SaveSettings()
{
    if (!m_RootNode)
        return;
    FileUtils::CreateDirectoryFromFile(m_JsonPath);
    // The text is complete before the file is touched, so a failing dump leaves the old file as it
    // was.
    const std::string text = m_RootNode->dump();
    Platform::Bytes bytes(std::begin(kUtf8Bom), std::end(kUtf8Bom));
    bytes.insert(bytes.end(), text.begin(), text.end());
    FileUtils::WriteFileAllBytes(m_JsonPath, bytes);
}

void EditorSettingUtils::Set(std::string_view key, Platform::JsonValue value)
{
    // Checked before the member is created: an invalid key inside the document would make every
    // later save fail in dump.
    RequireUtf8(key, "key");
    (*m_RootNode)[std::string(key)] = std::move(value);
    SaveSettings();
}

// The result points into the document, so it must be used before the next change; the getters copy
// the value out at once.
const Platform::JsonValue* EditorSettingUtils::Find(std::string_view key) const
{
    if (!m_RootNode)
        return nullptr;
    auto found = m_RootNode->find(std::string(key));
    return found == m_RootNode->end() ? nullptr : &*found;
}

void EditorSettingUtils::SetString(std::string_view key, std::string_view value)
{
    RequireUtf8(value, "value");
    Set(key, Platform::JsonValue(std::string(value)));
}

void EditorSettingUtils::SetInt(std::string_view key, std::int32_t value)
{
    Set(key, Platform::JsonValue(value));
}

void EditorSettingUtils::SetFloat(std::string_view key, float value)
{
    if (!std::isfinite(value))
        throw Platform::ArgumentError("EditorSettingUtils.SetFloat: " + Platform::Format("{}", value) +
                                      " cannot be stored in JSON.");
    // Stored as the shortest decimal that reads back as the same float ("0.1", not
    // "0.10000000149011612"). Both the text and its parse ignore the process locale: under a
    // comma-decimal locale a locale-aware parse would stop at the '.'.
    const std::string text = Platform::Format("{}", value);
    // Starts as the plain widened value, which remains if from_chars cannot parse the text.
    double shortest = value;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    Set(key, Platform::JsonValue(shortest));
}

void EditorSettingUtils::SetBool(std::string_view key, bool value)
{
    Set(key, Platform::JsonValue(value));
}

Platform::OptionalString EditorSettingUtils::GetString(std::string_view key,
                                                       Platform::OptionalString defaultValue) const
{
    const Platform::JsonValue* value = Find(key);
    if (!value || !value->is_string())
        return defaultValue;
    return value->get<std::string>();
}

std::int32_t EditorSettingUtils::GetInt(std::string_view key, std::int32_t defaultValue) const
{
    const Platform::JsonValue* value = Find(key);
    if (!value || !value->is_number())
        return defaultValue;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // A plain cast of an out-of-range number is undefined; clamp first.
    if (value->is_number_unsigned())
        return static_cast<std::int32_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), kMax));
    // Holds for unsigned numbers too, so the unsigned case has to come first: 18446744073709551615
    // read as a signed 64-bit value would become -1 and slip through the clamp. Taken as unsigned
    // it gives 2147483647.
    if (value->is_number_integer())
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), kMin, kMax));
    // Truncated and clamped while still a double: -2.7 gives -2, and 1e300 gives 2147483647.
    const double number = std::trunc(value->get<double>());
    return static_cast<std::int32_t>(std::clamp<double>(number, kMin, kMax));
}

float EditorSettingUtils::GetFloat(std::string_view key, float defaultValue) const
{
    const Platform::JsonValue* value = Find(key);
    // Any JSON number is accepted, so a value stored by SetInt can be read as a float; large
    // integers may lose digits.
    if (!value || !value->is_number())
        return defaultValue;
    return value->get<float>();
}

bool EditorSettingUtils::GetBool(std::string_view key, bool defaultValue) const
{
    const Platform::JsonValue* value = Find(key);
    // Numbers do not count as booleans: a stored 1 gives the default.
    if (!value || !value->is_boolean())
        return defaultValue;
    return value->get<bool>();
}
