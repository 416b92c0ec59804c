/*
 * Turns the player's progress into data-stream bytes or JSON and back; the byte path runs both
 * ways through Serialize, with ToBytes handing it a writer and FromBytes a reader.
 */
#include "SaveGame.h"

#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/DataStream/IDataStream.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <string>

namespace MyGame
{
void SaveGame::Serialize(DataStream::Core::IDataStream& ds)
{
    // A local copy, because a reader overwrites it with the stored number; when writing it stays
    // kFormat and the check passes. The order of the calls below is the file layout, so changing
    // it needs a new kFormat.
    std::int32_t format = kFormat;
    ds.SerializeInt32(format);
    if (format != kFormat)
        throw Platform::FormatError("save of format " + std::to_string(format) + ", expected " +
                                    std::to_string(kFormat));
    ds.SerializeUtf8String(PlayerName);
    ds.SerializeInt32(Level);
    ds.SerializeInt64(Coins);
    ds.SerializeUtf8StringList(Badges);
}

Platform::JsonValue SaveGame::ToJson(Platform::JsonValue node)
{
    // A missing name becomes JSON null, which keeps it distinct from an empty one.
    node["playerName"] = PlayerName ? Platform::JsonValue(*PlayerName) : Platform::JsonValue();
    node["level"] = Level;
    node["coins"] = Coins;
    node["badges"] = Platform::JsonValue::array();
    for (const auto& badge : Badges)
        node["badges"].push_back(badge ? Platform::JsonValue(*badge) : Platform::JsonValue());
    return node;
}

void SaveGame::FromJson(const Platform::JsonValue& node)
{
    const auto text = [](const Platform::JsonValue& value) {
        return value.is_null() ? Platform::OptionalString()
                               : Platform::OptionalString(value.get<std::string>());
    };
    // `at` throws for an absent key, and the fields set before that point keep their new values.
    PlayerName = text(node.at("playerName"));
    Level = node.at("level").get<std::int32_t>();
    Coins = node.at("coins").get<std::int64_t>();
    Badges.clear();
    for (const auto& badge : node.at("badges"))
        Badges.push_back(text(badge));
}

Platform::Bytes SaveGame::ToBytes()
{
    Platform::MemoryStream stream;
    DataStream::Core::DataStreamWriter writer(stream);
    // Serialize takes the fields by reference for both directions, which is why this method is not
    // const.
    Serialize(writer);
    return stream.ToArray();
}

SaveGame SaveGame::FromBytes(Platform::ByteView bytes)
{
    Platform::MemoryStream stream(bytes, false);
    DataStream::Core::DataStreamReader reader(stream);
    SaveGame save;
    save.Serialize(reader);
    return save;
}
} // namespace MyGame
