// The encoded-file container: header, raw deflate body and the XOR scrambler.
#include "appbridge/Utils/FileUtils.h"

#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/Platform/Codec/Deflate.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/BinaryWriter.h"
#include "appbridge/Platform/IO/FileStream.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/CompressionUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <exception>
#include <string>

std::unique_ptr<const EncryptionUtils::XOR> FileUtils::m_E;

namespace
{
const EncryptionUtils::XOR& ScramblerOrDefault(const EncryptionUtils::XOR* e)
{
    if (e != nullptr)
    {
        return *e;
    }
    if (!FileUtils::m_E)
    {
        throw Platform::NullReferenceError(
            "FileUtils.m_E: the default scrambler is not created (FileUtils.Initialize has not run)");
    }
    return *FileUtils::m_E;
}

// Closes the stream on every path, as the readers and writers here never own theirs.
struct CloseOnExit
{
    Platform::Stream& stream;
    ~CloseOnExit() { stream.Close(); }
};
} // namespace

// The engine runs Initialize once at application start, before the first scene loads.
static const bool s_InitializeAtStart = Platform::StartupHooks::Register(&FileUtils::Initialize);

void FileUtils::Initialize()
{
    m_E = std::make_unique<const EncryptionUtils::XOR>(Platform::ScramblerSeeds::DefaultFileSeed());
}

void FileUtils::WriteFileHeader(Platform::BinaryWriter& bw, std::int16_t version)
{
    bw.WriteInt64(kFileKey);
    bw.WriteInt16(version);
}

bool FileUtils::CheckFileHeader(DataStream::Core::DataStreamReader& reader, std::int32_t& version)
{
    std::int64_t key = 0;
    reader.SerializeInt64(key);
    if (key != kFileKey)
    {
        return false;
    }
    std::int16_t found = 0;
    reader.SerializeInt16(found);
    if (found < MathUtils::HighInt32(version) || found > MathUtils::LowInt32(version))
    {
        return false;
    }
    version = found;
    return true;
}

Platform::Bytes FileUtils::EncodeFileBytes(Platform::ByteView data, const EncryptionUtils::XOR* e)
{
    Platform::Bytes body = CompressionUtils::ZipCompressData(data);
    ScramblerOrDefault(e).D(body);
    return body;
}

Platform::Bytes FileUtils::DecodeFileBytes(Platform::MutableByteView data, const EncryptionUtils::XOR* e)
{
    ScramblerOrDefault(e).D(data);
    return CompressionUtils::ZipDecompressData(data);
}

namespace
{
// ReadDecodeFileBytes with the body handed to `decodeBody` (header checked, body not empty);
// the callers differ only in where the body is descrambled.
template <typename DecodeBody>
Platform::OptionalBytes ReadDecodeWith(Platform::ByteView data, std::int32_t& version,
                                       DecodeBody&& decodeBody)
{
    if (data.size() < static_cast<std::size_t>(FileUtils::kFileHeaderLength))
    {
        return std::nullopt;
    }
    try
    {
        // The reader sees only the header, which saves staging the whole file in a stream.
        Platform::MemoryStream header(data.first(static_cast<std::size_t>(FileUtils::kFileHeaderLength)),
                                      false);
        CloseOnExit closeHeader{header};
        DataStream::Core::DataStreamReader reader(header);
        if (!FileUtils::CheckFileHeader(reader, version))
        {
            return std::nullopt;
        }
        const Platform::ByteView stored =
            data.subspan(static_cast<std::size_t>(FileUtils::kFileHeaderLength));
        if (stored.empty())
        {
            return std::nullopt;
        }
        return decodeBody(stored);
    }
    catch (...)
    {
        LogUtils::Error(Platform::Format("FileUitls -> ReadDecodeBytes Error: {0}",
                                         Platform::FullText(std::current_exception())));
        return std::nullopt;
    }
}
} // namespace

Platform::OptionalBytes FileUtils::ReadDecodeFileBytes(Platform::ByteView data, std::int32_t& version,
                                                       const EncryptionUtils::XOR* e)
{
    // The caller's bytes stay as they are: the decoder reads the body through the scrambler's
    // key (the same as descrambling it first, without a copy of the body).
    return ReadDecodeWith(data, version,
                          [e](Platform::ByteView stored)
                          {
                              const auto& keys = ScramblerOrDefault(e).Keys();
                              return Platform::Deflate::DecompressRawXored(stored, Platform::ByteView(keys));
                          });
}

Platform::OptionalBytes FileUtils::ReadBinaryFileDecode(std::string_view path, std::int32_t& checkVersion,
                                                        const EncryptionUtils::XOR* e)
{
    if (!FileExist(path))
    {
        return std::nullopt;
    }
    // The file's bytes are ours: the body is descrambled where it was read, so the peak is
    // the file and the output, without a copy of the body.
    Platform::Bytes contents = FileReadAllBytes(path);
    return ReadDecodeWith(contents, checkVersion,
                          [&contents, e](Platform::ByteView stored)
                          {
                              const auto at = static_cast<std::size_t>(stored.data() - contents.data());
                              return DecodeFileBytes(
                                  Platform::MutableByteView(contents).subspan(at, stored.size()), e);
                          });
}

Platform::Bytes FileUtils::EncodeFileContents(std::int16_t version, Platform::ByteView bytes,
                                              const EncryptionUtils::XOR* e)
{
    Platform::MemoryStream memory;
    {
        CloseOnExit closeMemory{memory};
        Platform::BinaryWriter writer(memory);
        WriteFileHeader(writer, version);
        writer.WriteBytes(EncodeFileBytes(bytes, e));
    }
    // The stream's bytes stay readable after Close().
    return memory.TakeBytes();
}

bool FileUtils::WriteBinaryFileEncode(std::string_view path, std::int16_t version, Platform::ByteView bytes,
                                      const EncryptionUtils::XOR* e)
{
    CreateDirectoryFromFile(path);
    // The file is only touched once the whole encoded image exists, so a failure in encoding
    // leaves any old file in place.
    const Platform::Bytes contents = EncodeFileContents(version, bytes, e);
    WriteFileAllBytes(path, contents);
    return true;
}
