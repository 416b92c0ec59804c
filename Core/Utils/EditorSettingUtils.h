// A small persistent key/value store for development and tooling code, held in one JSON
// object file: typed getters that fall back to the caller's default unless the stored value
// has exactly the asked JSON type, and setters that rewrite the whole file at once (UTF-8
// with byte-order mark). EditorSetting() is the shared store in the temporary cache
// directory. The document is read once, at construction.
// Main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class APPBRIDGE_API EditorSettingUtils
{
public:
    /// The file name of the shared store.
    static constexpr std::string_view kFileName = "EditorSettings.json";

    /// The shared store, "EditorSettings.json" in the bridge's TemporaryPath, created at the
    /// first call. If creating it fails (no TemporaryPath yet, an unreadable file), the error
    /// reaches the caller, nothing is kept and the next call tries again.
    static EditorSettingUtils& EditorSetting();
    /// kFileName in `directory`, with a separator only where `directory` does not end in one
    /// ('/' or '\\'); the bare file name for a missing or empty directory.
    static std::string SettingsPathIn(const Platform::OptionalString& directory);

    /// Objects and arrays of a stored document nest at most this deep (the document's own
    /// object is depth 1). Saving writes the document out recursively, so a deeper file is
    /// refused when it is loaded rather than overflowing the stack at the next set.
    static constexpr int kMaxNesting = 64;

    /// Makes sure the file's directory exists, then loads the file if there is one. Raises
    /// ArgumentError for a path without a directory part and FormatError, naming the file,
    /// for a file that is not a JSON object or nests deeper than kMaxNesting.
    explicit EditorSettingUtils(std::string path);
    EditorSettingUtils(const EditorSettingUtils&) = delete;
    EditorSettingUtils& operator=(const EditorSettingUtils&) = delete;

    const std::string& JsonPath() const noexcept { return m_JsonPath; }

    /// Loads the document unless one is loaded already (it is never reloaded).
    void LoadSettings();

    // Each setter replaces the member `key` (whatever its type was) and saves the whole file.
    // A failing save raises IoError; the value stays in memory and goes out with the next
    // successful save. Texts must be valid UTF-8 (ArgumentError otherwise, nothing stored).
    void SetString(std::string_view key, std::string_view value);
    void SetInt(std::string_view key, std::int32_t value);
    /// Raises ArgumentError for NaN and infinities, which JSON cannot hold.
    void SetFloat(std::string_view key, float value);
    void SetBool(std::string_view key, bool value);

    /// The stored string, or `defaultValue` (which may be null).
    Platform::OptionalString GetString(std::string_view key, Platform::OptionalString defaultValue) const;
    /// The stored number as an int (fractions cut toward zero, clamped to the int range).
    std::int32_t GetInt(std::string_view key, std::int32_t defaultValue) const;
    float GetFloat(std::string_view key, float defaultValue) const;
    bool GetBool(std::string_view key, bool defaultValue) const;

private:
    void SaveSettings();
    void Set(std::string_view key, Platform::JsonValue value);
    const Platform::JsonValue* Find(std::string_view key) const;

    std::string m_JsonPath;
    std::optional<Platform::JsonValue> m_RootNode;
};
