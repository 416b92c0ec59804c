// The sample's string table: the texts of the game in each of its languages, keyed by a name.
// The build writes it from text/strings.csv in the data-stream format (StringTableTool); the
// game reads it back through the same record. One thread at a time per table.
#pragma once

#include "appbridge/DataStream/IData.h"
#include "appbridge/Platform/Types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace SampleGame
{
/// One row: a key and its text in each language of the table, in the table's order.
class StringRow : public DataStream::Core::IClassData
{
public:
    void Serialize(DataStream::Core::IDataStream& ds) override;
    Platform::JsonValue ToJson(Platform::JsonValue node) override;
    void FromJson(const Platform::JsonValue& node) override;

    Platform::OptionalString Key;
    std::vector<Platform::OptionalString> Texts;
};

class StringTable : public DataStream::Core::IClassData
{
public:
    /// The record's format revision, written first.
    static constexpr std::int32_t kFormat = 1;

    void Serialize(DataStream::Core::IDataStream& ds) override;
    Platform::JsonValue ToJson(Platform::JsonValue node) override;
    void FromJson(const Platform::JsonValue& node) override;

    /// The text of `key` in `language`, or empty when either is missing.
    std::string Text(std::string_view key, std::string_view language) const;

    /// A table from comma-separated text: the header row "key,<language>..." and one row per
    /// key (no quoting: the sample's texts hold no commas). Raises FormatError for a row whose
    /// cell count differs from the header's.
    static StringTable FromCsv(std::string_view csv);
    /// The table in the data-stream format, and back. Reading raises the streams' errors for
    /// data that is not a table of this format.
    Platform::Bytes ToBytes();
    static StringTable FromBytes(Platform::ByteView bytes);

    std::vector<Platform::OptionalString> Languages;
    std::vector<std::shared_ptr<StringRow>> Rows;
};
} // namespace SampleGame
