// The development settings file as found on disk: any bytes either load or are refused with
// FormatError (a file that is not a JSON object); nothing else escapes. A loaded store that
// saves itself (one more member set) and is read again by a new store gives the same value for
// every member it had, through every typed getter.
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Utils/EditorSettingUtils.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
[[noreturn]] void Fail(const char* what, const std::string& key)
{
    std::fprintf(stderr, "%s (member \"%s\")\n", what, key.c_str());
    std::abort();
}

const std::string& SettingsPath()
{
    static const std::string path = []
    {
        const auto dir =
            std::filesystem::temp_directory_path() / ("appbridge-fuzz-settings-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "EditorSettings.json").string();
    }();
    return path;
}

/// The member names of a JSON object document (with or without a byte-order mark), read
/// straight from the bytes; none when the bytes are no JSON object.
std::vector<std::string> MemberNames(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const Platform::JsonValue doc = Platform::JsonValue::parse(text, nullptr, false);
    std::vector<std::string> names;
    if (doc.is_object())
        for (const auto& [name, value] : doc.items())
            names.push_back(name);
    return names;
}

bool SameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = SettingsPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try
    {
        EditorSettingUtils loaded(path);
        loaded.LoadSettings();
        loaded.SetInt("fuzz: one more member", 1);

        EditorSettingUtils reread(path);
        reread.LoadSettings();
        for (const std::string& key : MemberNames(data, size))
        {
            if (key == "fuzz: one more member")
                continue;
            if (loaded.GetString(key, std::nullopt) != reread.GetString(key, std::nullopt))
                Fail("a string member changed across a save", key);
            if (loaded.GetInt(key, -7) != reread.GetInt(key, -7))
                Fail("an integer member changed across a save", key);
            if (!SameFloat(loaded.GetFloat(key, -7.5f), reread.GetFloat(key, -7.5f)))
                Fail("a number member changed across a save", key);
            if (loaded.GetBool(key, true) != reread.GetBool(key, true) ||
                loaded.GetBool(key, false) != reread.GetBool(key, false))
                Fail("a boolean member changed across a save", key);
        }
        if (reread.GetInt("fuzz: one more member", 0) != 1)
            Fail("the member set before the save did not come back", "fuzz: one more member");
    }
    catch (const Platform::FormatError&)
    {
    }
    return 0;
}
