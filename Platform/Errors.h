// The one error hierarchy of the project. Platform and Core raise these; the places that
// turn a failure into a log line use FullText() to render "<TypeName>: <message>".
// Thread-safe: the types hold only their message.
#pragma once

#include "appbridge/Platform/Export.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace Platform
{
/// Base of every error the project raises.
class APPBRIDGE_PLATFORM_API Error : public std::runtime_error
{
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    /// The error's type name as it appears in logged error texts.
    virtual const char* TypeName() const noexcept { return "Error"; }
};

#define APPBRIDGE_DECLARE_ERROR(Name, Base)                                                                  \
    class APPBRIDGE_PLATFORM_API Name : public Base                                                          \
    {                                                                                                        \
    public:                                                                                                  \
        explicit Name(const std::string& message) : Base(message) {}                                         \
        const char* TypeName() const noexcept override { return #Name; }                                     \
    };

/// A required argument was null (missing).
APPBRIDGE_DECLARE_ERROR(NullArgumentError, Error)
/// An object that had to be there was null (missing) when it was used.
APPBRIDGE_DECLARE_ERROR(NullReferenceError, Error)
/// An argument had a value the operation does not accept.
APPBRIDGE_DECLARE_ERROR(ArgumentError, Error)
/// An index, offset, count or size lies outside the valid range.
APPBRIDGE_DECLARE_ERROR(ArgumentOutOfRangeError, ArgumentError)
/// The object is not in a state that allows the operation.
APPBRIDGE_DECLARE_ERROR(InvalidOperationError, Error)
/// A file-system or stream operation failed.
APPBRIDGE_DECLARE_ERROR(IoError, Error)
/// A file or directory that had to exist does not.
APPBRIDGE_DECLARE_ERROR(FileNotFoundError, IoError)
/// Data does not follow its format (corrupt or foreign data).
APPBRIDGE_DECLARE_ERROR(FormatError, Error)
/// Reading went past the end of the data.
APPBRIDGE_DECLARE_ERROR(EndOfDataError, IoError)
/// A cryptographic operation failed (wrong key size, bad padding, library failure).
APPBRIDGE_DECLARE_ERROR(CryptoError, Error)
/// A call into the Java runtime failed, or there is no Java runtime.
APPBRIDGE_DECLARE_ERROR(JavaError, Error)

/// "<TypeName>: <message>" for the project's errors; "<std type>: <what>" for others.
APPBRIDGE_PLATFORM_API std::string FullText(const std::exception& error);
/// FullText of a captured exception; "Unknown error" for a non-std exception.
APPBRIDGE_PLATFORM_API std::string FullText(const std::exception_ptr& error);
} // namespace Platform
