// Android services of the resident layer: the packaged-asset reader (a thin front for the
// native library "AndroidBridge"), permissions, the settings panel, screen size, the
// current activity, and relaunching or ending the app.
// Thread-safe: the packaged-asset operations may be called from any thread at once; the
// services from any thread that may call into Java; AndroidReboot and AndroidKillSelf on
// the main thread.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Java/JavaBridge.h"
#include "appbridge/Platform/Java/JavaProxy.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class APPBRIDGE_API AndroidUtils
{
public:
    AndroidUtils() = delete;

    // ---- Packaged-asset reader -------------------------------------------------------------
    // Each operation binds its native entry point by name on first call and reuses it.

    /// Whether the file exists in the package; `path` is relative to the packaged assets.
    static bool AndroidAsset_FileIsExist(std::string_view path);
    /// The file's length in bytes; 0 for a missing or empty file.
    static std::uint64_t AndroidAsset_GetFileLength(std::string_view path);
    /// Reads the first `length` bytes of the file into `outData`; whether the read succeeded.
    static bool AndroidAsset_Read(std::string_view path, Platform::MutableByteView outData,
                                  std::uint64_t length);

    // ---- Services of the app's Java side ---------------------------------------------------
    // Each service takes the bridge class on demand (InitBridgeClass when it is still null),
    // catches every fault of its Java calls and logs it at error level.

    /// The permission-result proxy: the Java side calls Callback(boolean) on it through the
    /// interface it is bound to, on any Java thread.
    class APPBRIDGE_API InterfaceRequestPermission : public Platform::JavaProxy
    {
    public:
        explicit InterfaceRequestPermission(std::string interfaceName);

        /// Receives the outcome; may be left empty.
        std::function<void(bool)> ResultCallBack;

        void Callback(bool result);
        Platform::JavaValue Invoke(std::string_view method, const Platform::JavaArgs& args) override;
    };

    /// Takes a new handle to com.appbridge.android.AppBridgeUtils, replacing any earlier one.
    static void InitBridgeClass();
    /// Asks the Java side for the permissions; `callBack` (may be empty) later receives the
    /// outcome on the main thread, inside a drain of the bridge's dispatcher.
    static void RequestsBasePermissions(std::span<const std::string> permissions,
                                        std::function<void(bool)> callBack);
    /// Asks the Java side to open the system settings panel.
    static void OpenSystemSetPanelForPermissions();
    /// Fills both with the Java side's screen size; true on success. On a failure the values
    /// stored so far stay (the width may have been stored before the height call failed).
    static bool GetScreenSize(std::int32_t& width, std::int32_t& height);
    /// The activity the engine's Android player publishes as current. Faults reach the caller.
    static Platform::JavaObject GetActivity();

    // ---- Restart and exit ----------------------------------------------------------------
    /// Starts the app's launch activity as a new, cleared task, finishes the current one and
    /// kills the process. Faults of the Java calls reach the caller. Main thread.
    static void AndroidReboot();
    /// Kills the process. Faults of the Java calls reach the caller.
    static void AndroidKillSelf();

private:
    static constexpr const char* kBridgeClassName = "com.appbridge.android.AppBridgeUtils";
    static constexpr const char* kRequestPermissionInterface =
        "com.appbridge.android.InterfaceRequestPermission";

    /// The bridge class, taking a new handle when there is none yet.
    static Platform::JavaClass BridgeClass();

    // Any thread may find the handle missing and take one; the later assignment wins.
    static std::mutex m_BridgeClassLock; // guards m_BridgeClass, held only to copy or assign it
    static std::optional<Platform::JavaClass> m_BridgeClass;
};
