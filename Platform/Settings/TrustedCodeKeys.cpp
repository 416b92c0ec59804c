/*
 * Holds the process-wide list of accepted public keys and the switch for unsigned code, and
 * converts keys to and from hex. The list sits behind a mutex in a state object built on first use
 * from the compiled-in text; the switch is a separate atomic, so changing both is not one step.
 * Keys returns a copy, which later SetKeys calls do not affect.
 */
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <atomic>
#include <mutex>

// The build passes the release signing keys' public halves here (comma-separated hex).
#ifndef APPBRIDGE_TRUSTED_CODE_KEYS
#define APPBRIDGE_TRUSTED_CODE_KEYS ""
#endif

namespace Platform
{
namespace
{
struct KeyState
{
    std::mutex Lock; // guards Keys
    // DefaultKeys parses the build's text here, so a malformed entry throws ArgumentError out of
    // whichever call first reaches State; the static then stays unbuilt and the next call tries
    // again.
    std::vector<TrustedCodeKeys::PublicKey> Keys = TrustedCodeKeys::DefaultKeys();
};

KeyState& State()
{
    static KeyState state;
    return state;
}

std::atomic<bool> g_AllowUnsignedCode{false};

// Returns 0 to 15, or -1 for a character that is not a hex digit, which ParseHex turns into an
// error.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::vector<TrustedCodeKeys::PublicKey> TrustedCodeKeys::DefaultKeys()
{
    std::vector<PublicKey> keys;
    std::string_view list = APPBRIDGE_TRUSTED_CODE_KEYS;
    while (!list.empty())
    {
        std::size_t comma = list.find(',');
        // Without a comma, find gives npos and substr takes the whole rest. Empty items are
        // skipped, so a doubled or trailing comma adds no key.
        std::string_view item = list.substr(0, comma);
        if (!item.empty())
            keys.push_back(ParseHex(item));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return keys;
}

std::vector<TrustedCodeKeys::PublicKey> TrustedCodeKeys::Keys()
{
    KeyState& state = State();
    std::lock_guard lock(state.Lock);
    return state.Keys;
}

void TrustedCodeKeys::SetKeys(std::vector<PublicKey> keys)
{
    KeyState& state = State();
    std::lock_guard lock(state.Lock);
    state.Keys = std::move(keys);
}

bool TrustedCodeKeys::IsTrusted(const PublicKey& key)
{
    KeyState& state = State();
    std::lock_guard lock(state.Lock);
    return std::find(state.Keys.begin(), state.Keys.end(), key) != state.Keys.end();
}

bool TrustedCodeKeys::AllowUnsignedCode() noexcept
{
    return g_AllowUnsignedCode.load(std::memory_order_acquire);
}

void TrustedCodeKeys::SetAllowUnsignedCode(bool allow) noexcept
{
    g_AllowUnsignedCode.store(allow, std::memory_order_release);
}

void TrustedCodeKeys::ResetToDefaults()
{
    // DefaultKeys runs before SetKeys takes the lock, so a parse error leaves both the list and
    // the switch as they were.
    SetKeys(DefaultKeys());
    SetAllowUnsignedCode(false);
}

TrustedCodeKeys::PublicKey TrustedCodeKeys::ParseHex(std::string_view hex)
{
    PublicKey key{};
    // Checking the length first keeps both digit reads in the loop inside the text.
    if (hex.size() != key.size() * 2)
        throw ArgumentError("'" + std::string(hex) + "' is not 64 hexadecimal digits.");
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        int high = HexDigit(hex[2 * i]);
        int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            throw ArgumentError("A trusted code key is 64 hexadecimal digits, not '" + std::string(hex) +
                                "'.");
        // The first digit is the high half: "af" gives 10 << 4 | 15, which is 175.
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

std::string TrustedCodeKeys::ToHex(const PublicKey& key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(key.size() * 2);
    for (std::uint8_t byte : key)
    {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}
} // namespace Platform
