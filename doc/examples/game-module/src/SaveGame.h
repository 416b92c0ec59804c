// The player's progress as a data-stream record: one Serialize routine both writes and reads
// it, so the two directions cannot drift apart. Saved in the writable data directory.
// One thread at a time per record.
#pragma once

#include "appbridge/DataStream/IData.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <vector>

namespace MyGame
{
class SaveGame : public DataStream::Core::IClassData
{
public:
    /// The record's format revision, written first so that a later game can read old saves.
    static constexpr std::int32_t kFormat = 1;

    void Serialize(DataStream::Core::IDataStream& ds) override;
    Platform::JsonValue ToJson(Platform::JsonValue node) override;
    void FromJson(const Platform::JsonValue& node) override;

    /// The record in the data-stream format, and back; reading raises the streams' errors
    /// (EndOfDataError, FormatError) for bytes that are not a save of this format.
    Platform::Bytes ToBytes();
    static SaveGame FromBytes(Platform::ByteView bytes);

    Platform::OptionalString PlayerName;
    std::int32_t Level = 1;
    std::int64_t Coins = 0;
    std::vector<Platform::OptionalString> Badges;
};
} // namespace MyGame
