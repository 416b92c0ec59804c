// The logging front of the resident layer and of the hot code: every message goes to the
// engine log at info, warning or error level, unchanged. Also shows short Android toasts.
// Thread-safe: the log operations may be called from any thread; ShowAsToast from any
// thread that may call into Java.
#pragma once

#include "appbridge/AppBridgeExport.h"

#include <string_view>

namespace Platform
{
class JavaObject;
}

class APPBRIDGE_API LogUtils
{
public:
    LogUtils() = delete;

    static void Log(std::string_view info);
    static void Info(std::string_view info);
    static void Warning(std::string_view info);
    static void Error(std::string_view info);

    /// Lets code state a condition; neither tests it nor logs, in any build.
    static void Assert(bool condition) {}
    static void Assert(bool condition, std::string_view info) {}

    /// Shows `text` as a short toast on the Android UI thread. A null activity means the
    /// engine's current activity. Failures of the Java calls reach the caller.
    static void ShowAsToast(std::string_view text, const Platform::JavaObject* activity = nullptr);
};
