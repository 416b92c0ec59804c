/*
 * Holds the sample's texts as one row per key and one column per language, and moves them between
 * comma-separated text, the binary data stream and JSON. Serialize serves both directions: ToBytes
 * runs it over a writer and FromBytes over a reader, so the order of its calls is the stored
 * layout. A row's Texts line up by index with Languages, and Text depends on that to find a cell.
 */
#include "StringTable.h"

#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/DataStream/IDataStream.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"

namespace SampleGame
{
namespace
{
// Returns at least one cell, which FromCsv needs for front() and begin() + 1. Empty cells count:
// "a,,b" gives three, and a comma at the end adds an empty last one.
std::vector<std::string> SplitCells(std::string_view line)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = line.find(',', start);
        cells.emplace_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
        if (comma == std::string_view::npos)
            return cells;
        start = comma + 1;
    }
}

Platform::JsonValue ToJsonText(const Platform::OptionalString& text)
{
    // A missing text becomes a JSON null rather than "", so FromJsonText can restore the
    // difference.
    return text ? Platform::JsonValue(*text) : Platform::JsonValue();
}

Platform::OptionalString FromJsonText(const Platform::JsonValue& node)
{
    return node.is_null() ? Platform::OptionalString() : Platform::OptionalString(node.get<std::string>());
}
} // namespace

void StringRow::Serialize(DataStream::Core::IDataStream& ds)
{
    ds.SerializeUtf8String(Key);
    ds.SerializeUtf8StringList(Texts);
}

Platform::JsonValue StringRow::ToJson(Platform::JsonValue node)
{
    node["key"] = ToJsonText(Key);
    node["texts"] = Platform::JsonValue::array();
    for (const auto& text : Texts)
        node["texts"].push_back(ToJsonText(text));
    return node;
}

void StringRow::FromJson(const Platform::JsonValue& node)
{
    Key = FromJsonText(node.at("key"));
    Texts.clear();
    for (const auto& text : node.at("texts"))
        Texts.push_back(FromJsonText(text));
}

void StringTable::Serialize(DataStream::Core::IDataStream& ds)
{
    // A writer stores this constant; a reader overwrites the local with the stored number. The
    // check therefore matters when reading, and stops before the lists are read in a layout they
    // may not have.
    std::int32_t format = kFormat;
    ds.SerializeInt32(format);
    if (format != kFormat)
        throw Platform::FormatError("string table of format " + std::to_string(format) + ", expected " +
                                    std::to_string(kFormat));
    ds.SerializeUtf8StringList(Languages);
    ds.SerializeStreamDataList(Rows);
}

Platform::JsonValue StringTable::ToJson(Platform::JsonValue node)
{
    node["languages"] = Platform::JsonValue::array();
    for (const auto& language : Languages)
        node["languages"].push_back(ToJsonText(language));
    node["rows"] = Platform::JsonValue::array();
    for (const auto& row : Rows)
        node["rows"].push_back(row ? row->ToJson({}) : Platform::JsonValue());
    return node;
}

void StringTable::FromJson(const Platform::JsonValue& node)
{
    Languages.clear();
    for (const auto& language : node.at("languages"))
        Languages.push_back(FromJsonText(language));
    Rows.clear();
    for (const auto& row : node.at("rows"))
    {
        // A null node stays a null row, mirroring ToJson, so row positions survive the round trip.
        // That is why users of Rows test the pointer first.
        Rows.push_back(row.is_null() ? nullptr : std::make_shared<StringRow>());
        if (Rows.back())
            Rows.back()->FromJson(row);
    }
}

std::string StringTable::Text(std::string_view key, std::string_view language) const
{
    std::size_t column = 0;
    // An empty optional is unequal to any string, so a language without a name is passed over.
    // With languages en and zh, "zh" stops at column 1.
    while (column < Languages.size() && Languages[column] != language)
        ++column;
    if (column == Languages.size())
        return {};
    // When a key occurs twice, the first row that has this column answers. A missing text comes
    // back as an empty string, just like an unknown key.
    for (const auto& row : Rows)
        if (row && row->Key == key && column < row->Texts.size())
            return row->Texts[column].value_or("");
    return {};
}

StringTable StringTable::FromCsv(std::string_view csv)
{
    StringTable table;
    // Zero means the header has not been read yet; a real header has at least one cell.
    std::size_t header = 0;
    std::size_t lineNumber = 0;
    while (!csv.empty())
    {
        const std::size_t end = csv.find('\n');
        std::string_view line = csv.substr(0, end);
        csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
        // Counted before blank lines are skipped, so the number in an error matches the line in
        // the source file.
        ++lineNumber;
        // Strips the rest of a Windows line ending, which would otherwise stick to the last cell;
        // a line holding only that character then counts as blank.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::vector<std::string> cells = SplitCells(line);
        if (header == 0)
        {
            header = cells.size();
            // The first header cell only titles the key column and is dropped: "key,en,zh" sets
            // header to 3 and leaves two languages.
            table.Languages.assign(cells.begin() + 1, cells.end());
            continue;
        }
        // Equal cell counts give each row as many texts as there are languages.
        if (cells.size() != header)
            throw Platform::FormatError("strings line " + std::to_string(lineNumber) + " has " +
                                        std::to_string(cells.size()) + " cells, the header " +
                                        std::to_string(header));
        auto row = std::make_shared<StringRow>();
        row->Key = cells.front();
        row->Texts.assign(cells.begin() + 1, cells.end());
        table.Rows.push_back(std::move(row));
    }
    return table;
}

// Not const, because Serialize also fills the table when reading and so is not const either.
Platform::Bytes StringTable::ToBytes()
{
    Platform::MemoryStream stream;
    DataStream::Core::DataStreamWriter writer(stream);
    Serialize(writer);
    return stream.ToArray();
}

StringTable StringTable::FromBytes(Platform::ByteView bytes)
{
    Platform::MemoryStream stream(bytes, false);
    DataStream::Core::DataStreamReader reader(stream);
    // Reading fills a fresh local, so an error raised midway leaves the caller without a half-read
    // table.
    StringTable table;
    table.Serialize(reader);
    return table;
}
} // namespace SampleGame
