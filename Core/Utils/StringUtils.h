// String helpers: culture-fixed lower-casing of resource paths (on the road of every resource
// load), Base64 text of packed value arrays, and copying text to the system clipboard.
// Thread-safe: any thread may call them.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class APPBRIDGE_API StringUtils
{
public:
    StringUtils() = delete;

    /// `upper` lower-cased under the fixed culture "en-US": the simple Unicode lower-case
    /// mapping of each code point, the same on every device (no Turkish i rules). A missing
    /// string (a view without data) raises NullArgumentError.
    static std::string ToLowerEx(std::string_view upper);

    /// Base64 of the gzip-compressed element bytes (native layout, elements back to back);
    /// the empty string for a missing or empty array.
    template <class T> static std::string ElementsToBase64(const Platform::OptionalVector<T>& v)
    {
        return v.has_value() ? ElementsToBase64(*v) : std::string();
    }
    template <class T> static std::string ElementsToBase64(const std::vector<T>& v)
    {
        static_assert(std::is_trivially_copyable_v<T>, "elements must be plain values");
        return BytesToGZipBase64(
            Platform::ByteView(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)));
    }

    /// The array packed by ElementsToBase64; no array for a missing or empty string (so an
    /// empty array comes back as none). A trailing partial element is dropped. Raises
    /// FormatError for text that is not Base64 and IoError for bytes that are not one gzip member.
    template <class T>
    static Platform::OptionalVector<T> ElementsFromBase64(const Platform::OptionalString& base64)
    {
        if (!base64.has_value())
            return std::nullopt;
        return ElementsFromBase64<T>(std::string_view(*base64));
    }
    template <class T> static Platform::OptionalVector<T> ElementsFromBase64(const std::string& base64)
    {
        return ElementsFromBase64<T>(std::string_view(base64));
    }
    template <class T> static Platform::OptionalVector<T> ElementsFromBase64(const char* base64)
    {
        return base64 == nullptr ? std::nullopt : ElementsFromBase64<T>(std::string_view(base64));
    }
    template <class T> static Platform::OptionalVector<T> ElementsFromBase64(std::string_view base64)
    {
        static_assert(std::is_trivially_copyable_v<T>, "elements must be plain values");
        if (base64.empty())
            return std::nullopt;
        const Platform::Bytes bytes = GZipBase64ToBytes(base64);
        std::vector<T> elements(bytes.size() / sizeof(T));
        if (!elements.empty())
            std::memcpy(elements.data(), bytes.data(), elements.size() * sizeof(T));
        return elements;
    }

    /// The system clipboard holds `data` as text afterwards.
    static void CopyToClipboard(std::string_view data);

    /// The byte-level halves of the element helpers.
    static std::string BytesToGZipBase64(Platform::ByteView bytes);
    static Platform::Bytes GZipBase64ToBytes(std::string_view base64);
};
