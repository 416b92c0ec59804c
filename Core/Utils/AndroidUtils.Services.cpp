#include "appbridge/Utils/AndroidUtils.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/LogUtils.h"

#include <exception>

std::mutex AndroidUtils::m_BridgeClassLock;
std::optional<Platform::JavaClass> AndroidUtils::m_BridgeClass;

AndroidUtils::InterfaceRequestPermission::InterfaceRequestPermission(std::string interfaceName)
    : Platform::JavaProxy(std::move(interfaceName))
{
}

void AndroidUtils::InterfaceRequestPermission::Callback(bool result)
{
    if (ResultCallBack)
        ResultCallBack(result);
}

Platform::JavaValue AndroidUtils::InterfaceRequestPermission::Invoke(std::string_view method,
                                                                     const Platform::JavaArgs& args)
{
    if (method == "Callback" && args.size() == 1)
    {
        Callback(args[0].As<bool>());
        return {};
    }
    return Platform::JavaProxy::Invoke(method, args);
}

void AndroidUtils::InitBridgeClass()
{
    Platform::JavaClass bridgeClass(kBridgeClassName);
    std::lock_guard lock(m_BridgeClassLock);
    m_BridgeClass = std::move(bridgeClass);
}

Platform::JavaClass AndroidUtils::BridgeClass()
{
    {
        // A handle taken from a runtime that has since been replaced (the host or a test
        // installed another) counts as missing.
        auto runtime = Platform::JavaBridge::Current();
        std::lock_guard lock(m_BridgeClassLock);
        if (m_BridgeClass && m_BridgeClass->Handle().Reference()->BelongsTo(runtime))
            return *m_BridgeClass;
    }
    InitBridgeClass();
    std::lock_guard lock(m_BridgeClassLock);
    return *m_BridgeClass;
}

void AndroidUtils::RequestsBasePermissions(std::span<const std::string> permissions,
                                           std::function<void(bool)> callBack)
{
    auto proxy = std::make_shared<InterfaceRequestPermission>(kRequestPermissionInterface);
    // The Java side may answer on any of its threads; the caller hears it on the main thread.
    proxy->ResultCallBack = [callBack = std::move(callBack)](bool res)
    {
        // Queued onto the bridge through Instance's own queue reference: the main thread may
        // destroy the bridge meanwhile.
        if (!AppBridge::EnqueueOnInstance(
                [callBack, res]
                {
                    if (callBack)
                        callBack(res);
                }))
            throw Platform::NullReferenceError("There is no AppBridge to hand the permission outcome to.");
    };
    try
    {
        BridgeClass().CallStaticVoid(
            "RequestsBasePermissions",
            {Platform::JavaValue(std::vector<std::string>(permissions.begin(), permissions.end())), proxy});
    }
    catch (const std::exception& error)
    {
        LogUtils::Error(std::string("AndroidUtils.RequestsBasePermissions error: ") + error.what());
    }
}

void AndroidUtils::OpenSystemSetPanelForPermissions()
{
    try
    {
        BridgeClass().CallStaticVoid("OpenSystemSetPanel");
    }
    catch (const std::exception& error)
    {
        // The same text as the permission request: the panel is where permissions are set.
        LogUtils::Error(std::string("AndroidUtils.RequestsBasePermissions error: ") + error.what());
    }
}

bool AndroidUtils::GetScreenSize(std::int32_t& width, std::int32_t& height)
{
    try
    {
        Platform::JavaClass bridgeClass = BridgeClass();
        width = bridgeClass.CallStatic<std::int32_t>("GetAndroidWidth");
        height = bridgeClass.CallStatic<std::int32_t>("GetAndroidHeight");
        return true;
    }
    catch (const std::exception& error)
    {
        LogUtils::Error(std::string("AndroidUtils.GetScreenSize error: ") + error.what());
        return false;
    }
}

Platform::JavaObject AndroidUtils::GetActivity()
{
    // The class handle is released when it goes out of scope, also when the read fails.
    Platform::JavaClass player(Platform::EnginePlayerClass::kName);
    return player.GetStatic<Platform::JavaObject>(Platform::EnginePlayerClass::kCurrentActivityField);
}
