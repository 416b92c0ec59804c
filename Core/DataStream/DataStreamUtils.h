// Deep copies and comparisons of class records through their own serialization: a copy is
// the record written to memory and read back into a new object; two records are equal when
// their serializations have the same CRC-32.
// Thread-safe as far as the records are: each call works on streams of its own, and a record
// must not be changed by another thread while it is copied or compared.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IData.h"
#include "appbridge/DataStream/TOrderedDictionary.h"
#include "appbridge/Platform/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace DataStream::Core
{
class APPBRIDGE_API DataStreamUtils
{
public:
    DataStreamUtils() = delete;

    /// An independent copy of `obj` (null for null). The copy is a T, the type named by the
    /// caller, even when `obj` is an object of a class derived from T.
    template <ClassRecord T> static std::shared_ptr<T> DeepCopyClassData(const std::shared_ptr<T>& obj)
    {
        if (obj == nullptr)
        {
            return nullptr;
        }
        const Platform::Bytes bytes = WriteToBytes(*obj);
        auto copy = std::make_shared<T>();
        ReadFromBytes(*copy, bytes);
        return copy;
    }

    /// A new list of copies, in order (a null element gives a null copy); null for null.
    template <ClassRecord T>
    static Platform::OptionalVector<std::shared_ptr<T>>
    DeepCopyClassDataList(const Platform::OptionalVector<std::shared_ptr<T>>& objList)
    {
        if (!objList.has_value())
        {
            return std::nullopt;
        }
        return DeepCopyClassDataList(*objList);
    }
    template <ClassRecord T>
    static std::vector<std::shared_ptr<T>>
    DeepCopyClassDataList(const std::vector<std::shared_ptr<T>>& objList)
    {
        std::vector<std::shared_ptr<T>> copies;
        copies.reserve(objList.size());
        for (const auto& obj : objList)
        {
            copies.push_back(DeepCopyClassData(obj));
        }
        return copies;
    }

    /// A new dictionary with the same keys, in the same order, and copies of the values;
    /// null for null.
    template <ClassRecord T>
    static std::optional<TOrderedDictionary<std::string, std::shared_ptr<T>>> DeepCopyClassDataStringDict(
        const std::optional<TOrderedDictionary<std::string, std::shared_ptr<T>>>& objDict)
    {
        if (!objDict.has_value())
        {
            return std::nullopt;
        }
        return DeepCopyClassDataStringDict(*objDict);
    }
    template <ClassRecord T>
    static TOrderedDictionary<std::string, std::shared_ptr<T>>
    DeepCopyClassDataStringDict(const TOrderedDictionary<std::string, std::shared_ptr<T>>& objDict)
    {
        TOrderedDictionary<std::string, std::shared_ptr<T>> copies;
        copies.Reserve(objDict.Count());
        for (const auto& [key, value] : objDict)
        {
            copies.Add(key, DeepCopyClassData(value));
        }
        return copies;
    }

    /// True for the same object or two nulls, false when only one is null; otherwise whether
    /// the CRC-32 checksums of the two serializations agree (the bytes themselves are not
    /// compared, so a checksum collision counts as equal).
    template <ClassRecord T>
    static bool DataEquals(const std::shared_ptr<T>& t1, const std::shared_ptr<T>& t2)
    {
        return DataEquals(static_cast<IClassData*>(t1.get()), static_cast<IClassData*>(t2.get()));
    }
    static bool DataEquals(IClassData* t1, IClassData* t2);

private:
    /// The record written by a DataStreamWriter (default byte order) over a new memory stream.
    static Platform::Bytes WriteToBytes(IData& record);
    /// The record read by a DataStreamReader over a memory stream of `bytes`.
    static void ReadFromBytes(IData& record, const Platform::Bytes& bytes);
};
} // namespace DataStream::Core
