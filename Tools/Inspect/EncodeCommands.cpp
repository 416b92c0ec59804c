// encode and decode: the encoded-file container with a scrambler of a given seed.

#include "Commands.h"
#include "Options.h"

#include "Utils/EncryptionUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/MathUtils.h"


#include <cstdio>
#include <cstring>

namespace Inspect
{
namespace
{
// Why the container refuses a file, for the message (the reader itself only says null).
std::string RefusalReason(Platform::ByteView data, std::int16_t minVersion, std::int16_t maxVersion)
{
    static constexpr std::uint8_t kKey[8] = {0x72, 0x6F, 0x6E, 0x78, 0, 0, 0, 0};
    if (data.size() < static_cast<std::size_t>(FileUtils::kFileHeaderLength))
        return "shorter than the 10-byte header";
    if (std::memcmp(data.data(), kKey, sizeof kKey) != 0)
        return "no \"ronx\" file key";
    const auto version = static_cast<std::int16_t>(data[8] | (data[9] << 8));
    if (version < minVersion || version > maxVersion)
        return "version " + std::to_string(version) + " is outside " + std::to_string(minVersion) + ":" +
               std::to_string(maxVersion);
    if (data.size() == static_cast<std::size_t>(FileUtils::kFileHeaderLength))
        return "a header without body";
    return "the body does not decode (wrong seed or corrupt data)";
}
} // namespace

int RunEncode(Arguments args)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> files;
    if (!SplitArguments("encode", args, {"--seed", "--version"}, options, files))
        return 2;
    std::optional<std::int32_t> seed;
    std::optional<std::int16_t> version;
    for (const auto& [name, value] : options)
    {
        if (name == "--seed" && !(seed = ParseSeed(value)))
            return UsageError("encode", "--seed needs a 32-bit integer");
        if (name == "--version" && !(version = ParseVersion(value)))
            return UsageError("encode", "--version needs a 16-bit integer");
    }
    if (!seed || !version || files.size() != 2)
        return UsageError("encode", "--seed, --version, IN and OUT are all needed");
    try
    {
        const Platform::Bytes payload = ReadWholeFile(files[0]);
        if (payload.empty())
            std::fprintf(stderr, "appbridge-inspect encode: warning: an empty payload gives a bare header, "
                                 "which readers refuse\n");
        const EncryptionUtils::XOR scrambler(*seed);
        WriteWholeFile(files[1], FileUtils::EncodeFileContents(*version, payload, &scrambler));
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect encode: %s\n", error.what());
        return 1;
    }
}

int RunDecode(Arguments args)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> files;
    if (!SplitArguments("decode", args, {"--seed", "--versions"}, options, files))
        return 2;
    std::optional<std::int32_t> seed;
    std::optional<std::int16_t> minVersion, maxVersion;
    for (const auto& [name, value] : options)
    {
        if (name == "--seed" && !(seed = ParseSeed(value)))
            return UsageError("decode", "--seed needs a 32-bit integer");
        if (name == "--versions")
        {
            const auto colon = value.find(':');
            if (colon == std::string::npos || !(minVersion = ParseVersion(value.substr(0, colon))) ||
                !(maxVersion = ParseVersion(value.substr(colon + 1))))
                return UsageError("decode", "--versions needs MIN:MAX (16-bit integers)");
        }
    }
    if (!seed || !minVersion || files.size() != 2)
        return UsageError("decode", "--seed, --versions, IN and OUT are all needed");
    try
    {
        const Platform::Bytes data = ReadWholeFile(files[0]);
        const EncryptionUtils::XOR scrambler(*seed);
        std::int32_t range = MathUtils::MakeInt32(*minVersion, *maxVersion);
        const Platform::OptionalBytes payload = FileUtils::ReadDecodeFileBytes(data, range, &scrambler);
        if (!payload)
        {
            std::fprintf(stderr, "appbridge-inspect decode: %s refused: %s\n", files[0].c_str(),
                         RefusalReason(data, *minVersion, *maxVersion).c_str());
            return 1;
        }
        WriteWholeFile(files[1], *payload);
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect decode: %s\n", error.what());
        return 1;
    }
}
} // namespace Inspect
