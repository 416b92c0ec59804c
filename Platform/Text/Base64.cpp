/*
 * Converts bytes to padded Base64 and back through OpenSSL's block functions. Decoding first drops
 * white space and checks length, alphabet and padding itself, then corrects the decoded size,
 * because the block decoder counts padding as data.
 */
#include "appbridge/Platform/Text/Base64.h"

#include "appbridge/Platform/Errors.h"

#include <openssl/evp.h>

namespace Platform::Text
{
std::string ToBase64(ByteView bytes)
{
    if (bytes.empty())
        return {};
    // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

namespace
{
bool IsAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

Bytes FromBase64(std::string_view text)
{
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!IsSpace(c))
            compact.push_back(c);
    // Counted after white space is removed, so line breaks do not upset the grouping.
    if (compact.size() % 4 != 0)
        throw FormatError("The input is not a valid Base-64 string: its length is not a multiple of 4");
    std::size_t padding = 0;
    for (std::size_t i = 0; i < compact.size(); ++i)
    {
        const char c = compact[i];
        if (c == '=')
        {
            // "=" may stand only in the last two places, and in the second-last only if the last
            // is "=" too: "QQ==" passes, "QQ=A" does not.
            if (i + 2 < compact.size() || (i + 2 == compact.size() && compact.back() != '='))
                throw FormatError("The input is not a valid Base-64 string: padding inside the text");
            ++padding;
        }
        else if (!IsAlphabet(c) || padding != 0)
            throw FormatError("The input is not a valid Base-64 string: a character outside the alphabet");
    }
    if (compact.empty())
        return {};
    Bytes bytes(compact.size() / 4 * 3);
    const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<int>(compact.size()));
    if (written < 0)
        throw FormatError("The input is not a valid Base-64 string");
    // EVP_DecodeBlock reports 3 bytes for every 4 characters, so "QQ==" gives 3, less 2 for
    // padding, leaving 1.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}
} // namespace Platform::Text
