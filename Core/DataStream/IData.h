// Records: objects that serialize themselves. A record's Serialize is the one routine that
// reads or writes all of its fields through an IDataStream, in a fixed order. IClassData is
// the base of records held by reference (std::shared_ptr; null means absent); plain structs
// deriving from IData are value records, held by value in arrays and lists.
// Thread rules are those of the record's own fields: one thread at a time per record.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Json.h"

#include <concepts>
#include <type_traits>

namespace DataStream::Core
{
class IDataStream;

class APPBRIDGE_API IData
{
public:
    virtual ~IData();

    /// Calls the stream's operations on the record's fields, one after the other; the same
    /// routine writes the record on a writing stream and reads it on a reading stream.
    virtual void Serialize(IDataStream& ds) = 0;
    /// The record as a node of the JSON document model, built on the node it is given.
    virtual Platform::JsonValue ToJson(Platform::JsonValue node) = 0;
    /// Fills the record's fields from a node of the JSON document model.
    virtual void FromJson(const Platform::JsonValue& node) = 0;

protected:
    IData() = default;
    IData(const IData&) = default;
    IData(IData&&) = default;
    IData& operator=(const IData&) = default;
    IData& operator=(IData&&) = default;
};

class APPBRIDGE_API IClassData : public IData
{
public:
    IClassData() = default;
    ~IClassData() override;

    void Serialize(IDataStream& ds) override = 0;
    Platform::JsonValue ToJson(Platform::JsonValue node) override = 0;
    void FromJson(const Platform::JsonValue& node) override = 0;
};

/// A record held by reference: derived from IClassData, made with its parameterless constructor.
template <class T>
concept ClassRecord = std::derived_from<T, IClassData> && std::default_initializable<T>;

/// Any record (value or class) that a stream can write.
template <class T>
concept Record = std::derived_from<T, IData>;

/// A record a reader can create: any IData with a parameterless constructor.
template <class T>
concept CreatableRecord = Record<T> && std::default_initializable<T>;

/// A value whose memory image is its value: numbers, characters, enumerations and plain
/// structures of these. Its image moves to the wire as it is (padding bytes included, so
/// such structures should have none). bool is left out: std::vector<bool> holds no images,
/// use std::uint8_t.
template <class T>
concept PlainElement =
    std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T> && !std::is_pointer_v<T> &&
    !std::is_member_pointer_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool> && !std::is_const_v<T> &&
    !std::derived_from<T, IData>;
} // namespace DataStream::Core
