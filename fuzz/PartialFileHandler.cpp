// The body handler of an update download over any answer a server may give to a resume: a
// partial of some length on disk, the offset the request resumed from, the status, the headers
// (as the transfer worker hands them over: names in lower case, values trimmed, repeats joined
// with ", ") and a body in pieces.
//
// What must hold for every answer:
//   - An accepted 206 carries a consistent Content-Range that starts where the request asked:
//     "bytes FIRST-LAST/LENGTH" (digits only, LENGTH may be "*"), FIRST == the offset asked
//     (0 when nothing was asked), FIRST <= LAST, LAST < LENGTH. Any other 206 is refused as a
//     bad range.
//   - A resume answered with the whole file starts over from byte 0; an error answer (not 2xx)
//     leaves the partial and its validator as they were and writes nothing of its page.
//   - The validator kept is the strong ETag, else Last-Modified, else none.
//   - The file on disk is always the bytes kept from the partial followed by the body taken;
//     the body is cut off exactly where it would pass the listed size; the digest of a finished
//     download is the MD5 of the file on disk.
//
// Input: status choice, partial length (2 bytes, little-endian), offset asked (2 bytes; taken
// as the partial's length when the first bit of the status choice is clear), listed size (2
// bytes), body piece size, then the header lines up to a NUL byte, then the body.
#include "appbridge/Update/PartialFileHandler.h"

#include "appbridge/Platform/Codec/Md5.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

const std::string& PartPath()
{
    static const std::string path = []
    {
        const auto dir = fs::temp_directory_path() / ("appbridge-fuzz-partial-" + std::to_string(getpid()));
        fs::create_directories(dir);
        return (dir / "0123456789abcdef0123456789abcdef.part").string();
    }();
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::map<std::string, std::string> Headers(std::string_view lines)
{
    std::map<std::string, std::string> headers;
    while (!lines.empty())
    {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = Trim(lines.substr(0, end));
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name(Trim(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string value(Trim(line.substr(colon + 1)));
        auto [slot, inserted] = headers.try_emplace(std::move(name), value);
        if (!inserted)
            slot->second += ", " + value;
    }
    return headers;
}

/// Digits only, no sign and no space, in range.
std::optional<std::uint64_t> Number(std::string_view digits)
{
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

/// Whether a Content-Range value is a well-formed range of bytes starting at `first`.
bool IsConsistentRange(const std::map<std::string, std::string>& headers, std::uint64_t first)
{
    const auto found = headers.find("content-range");
    if (found == headers.end())
        return false;
    std::string_view text = found->second;
    if (text.rfind("bytes ", 0) != 0)
        return false;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-'), slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    const auto from = Number(text.substr(0, dash)), to = Number(text.substr(dash + 1, slash - dash - 1));
    const std::string_view lengthText = text.substr(slash + 1);
    const auto length = Number(lengthText);
    if (!from || !to || (!length && lengthText != "*"))
        return false;
    return *from == first && *from <= *to && (!length || *to < *length);
}

std::string ExpectedValidator(const std::map<std::string, std::string>& headers)
{
    if (auto tag = headers.find("etag"); tag != headers.end() && tag->second.rfind("W/", 0) != 0)
        return tag->second;
    if (auto date = headers.find("last-modified"); date != headers.end())
        return date->second;
    return {};
}

std::uint16_t Le16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

constexpr long kStatuses[] = {206, 200, 206, 206, 416, 404, 204, 500};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    const long status = kStatuses[(data[0] >> 1) % std::size(kStatuses)];
    const std::uint64_t partialSize = Le16(data + 1) % 4096;
    const std::uint64_t asked = (data[0] & 1) ? Le16(data + 3) % 4096 : partialSize;
    const std::uint64_t listed = Le16(data + 5);
    const std::size_t pieceSize = std::max<std::size_t>(1, data[7]);
    const std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const auto headers = Headers(rest.substr(0, nul));
    const std::string_view body = rest.substr(std::min(nul + 1, rest.size()));

    const std::string& path = PartPath();
    std::string partial(partialSize, '\0');
    for (std::size_t i = 0; i < partial.size(); ++i)
        partial[i] = static_cast<char>('a' + i % 26);
    WriteFile(path, partial);
    WriteFile(PartialFileHandler::ValidatorPath(path), "\"stale\"");

    PartialFileHandler handler(path, listed, asked);
    std::string error;
    if (!handler.Open(error))
        Fail("a partial in a writable directory cannot be opened");
    const std::uint64_t kept = asked <= partialSize ? asked : 0;
    if (handler.StartedAt() != kept || handler.Have() != kept || ReadFile(path) != partial.substr(0, kept))
        Fail("opening keeps other bytes of the partial than those up to the offset asked");

    const bool accepted = handler.BeginBody(status, headers, error);
    if (accepted == handler.BadRange())
        Fail("a bad range and its refusal disagree");
    if (status == 206 && accepted != IsConsistentRange(headers, kept))
        Fail(accepted ? "a 206 answer is taken without a consistent range starting where asked"
                      : "a 206 answer with a consistent range starting where asked is refused");
    if (!accepted)
    {
        if (error.empty())
            Fail("a refused answer without a reason");
        return 0;
    }
    if (status < 200 || status >= 300)
    {
        // An error answer's page is not the file: the partial and its validator stay as they
        // were for the attempt that resumes from them, whatever the body.
        for (std::size_t at = 0; at < body.size(); at += pieceSize)
            if (!handler.Write(Platform::AsBytes(body.substr(at, pieceSize)), error))
                Fail("a piece of an error answer's page is refused instead of dropped");
        handler.Finish(false, error);
        if (ReadFile(path) != partial.substr(0, kept) ||
            ReadFile(PartialFileHandler::ValidatorPath(path)) != "\"stale\"")
            Fail("an error answer changed the partial or its validator");
        return 0;
    }
    const std::uint64_t start = status == 206 ? kept : 0;
    if (handler.StartedAt() != start || ReadFile(path) != partial.substr(0, start))
        Fail("an answer of the whole file does not start over, or a range does not go on from the partial");
    const std::string validator = ExpectedValidator(headers);
    const std::string validatorPath = PartialFileHandler::ValidatorPath(path);
    if (validator.empty() ? fs::exists(validatorPath) : ReadFile(validatorPath) != validator)
        Fail("the validator kept is not the answer's strong ETag or else its Last-Modified");

    std::string taken = partial.substr(0, start);
    bool cut = false;
    for (std::size_t at = 0; at < body.size() && !cut; at += pieceSize)
    {
        const std::string_view piece = body.substr(at, pieceSize);
        const bool fits = taken.size() + piece.size() <= listed;
        if (handler.Write(Platform::AsBytes(piece), error) != fits)
            Fail(fits ? "a piece within the listed size is refused"
                      : "a piece past the listed size is taken");
        if (fits)
            taken += piece;
        cut = !fits;
    }
    if (handler.TooLarge() != cut)
        Fail("the body is reported too large exactly when it is not");
    if (!handler.Finish(!cut, error))
        Fail("a finished download cannot be closed");
    if (ReadFile(path) != taken || handler.Have() != taken.size())
        Fail("the file on disk is not the kept partial followed by the body taken");
    if (!cut && handler.Digest() != Platform::Md5::Of(Platform::AsBytes(taken)))
        Fail("the digest is not the MD5 of the file on disk");
    return 0;
}
