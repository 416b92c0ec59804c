#include "appbridge/Platform/IO/TextEncoding.h"

#include "appbridge/Platform/IO/Utf8Encoding.h"

namespace Platform
{
TextEncoding::~TextEncoding() = default;

namespace
{
// Constant-initialised, so UTF8() needs no guard and is safe from any static initialiser.
constinit const Utf8Encoding kUtf8(false);
} // namespace

const TextEncoding& TextEncoding::UTF8()
{
    return kUtf8;
}
} // namespace Platform
