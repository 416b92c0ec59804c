#include "DataStream/IDataStream.h"

#include "Platform/Errors.h"
#include "Platform/IO/MemoryStream.h"
#include "Platform/IO/Stream.h"

namespace DataStream::Core
{
IDataStream::~IDataStream() = default;

void IDataStream::SetCountLimitSource(const Platform::Stream* source)
{
    m_CountLimitSource = source;
    m_CountLimitMemory = dynamic_cast<const Platform::MemoryStream*>(source);
}

void IDataStream::CheckCount(std::int64_t count, std::size_t minElementBytes) const
{
    if (count < 0)
    {
        throw Platform::FormatError("Negative count in the data: " + std::to_string(count));
    }
    if (minElementBytes == 0 || count == 0)
    {
        return;
    }
    std::uint64_t remaining = 0;
    if (m_CountLimitMemory != nullptr)
    {
        remaining = m_CountLimitMemory->RemainingBytes();
    }
    else if (m_CountLimitSource != nullptr && m_CountLimitSource->IsOpen() && m_CountLimitSource->CanSeek())
    {
        remaining = static_cast<std::uint64_t>(m_CountLimitSource->Remaining());
    }
    else
    {
        return;
    }
    // count < 2^63 and a sane element size: compare by division to stay clear of overflow.
    if (static_cast<std::uint64_t>(count) > remaining / minElementBytes)
    {
        throw Platform::EndOfDataError("Count " + std::to_string(count) + " exceeds the " +
                                       std::to_string(remaining) + " bytes left in the stream.");
    }
}
} // namespace DataStream::Core
