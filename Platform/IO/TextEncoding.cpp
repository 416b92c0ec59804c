#include "Platform/IO/TextEncoding.h"

#include "Platform/IO/Utf8Encoding.h"

namespace Platform
{
TextEncoding::~TextEncoding() = default;

const TextEncoding& TextEncoding::UTF8()
{
    static const Utf8Encoding encoding(false);
    return encoding;
}
} // namespace Platform
