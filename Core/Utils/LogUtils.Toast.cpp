#include "appbridge/Utils/LogUtils.h"

#include "appbridge/Platform/Java/JavaBridge.h"
#include "appbridge/Utils/AndroidUtils.h"

#include <string>

void LogUtils::ShowAsToast(std::string_view text, const Platform::JavaObject* activity)
{
    // A null pointer and a wrapper around a Java null both fall back to the current activity.
    const Platform::JavaObject current =
        activity != nullptr && !activity->IsNull() ? *activity : AndroidUtils::GetActivity();
    Platform::JavaClass toastClass("android.widget.Toast");
    Platform::JavaObject context = current.Call<Platform::JavaObject>("getApplicationContext");
    // The toast is built and shown later, on the Android UI thread; a fault there stays there.
    current.CallVoid("runOnUiThread",
                     {Platform::JavaRunnable{[toastClass, context, text = std::string(text)]
                                             {
                                                 // The text was copied into a std::string because the
                                                 // caller's view may have ended before this runs.
                                                 Platform::JavaObject javaText =
                                                     Platform::JavaObject::New("java.lang.String", {text});
                                                 const auto length =
                                                     toastClass.GetStatic<std::int32_t>("LENGTH_SHORT");
                                                 Platform::JavaObject toast =
                                                     toastClass.CallStatic<Platform::JavaObject>(
                                                         "makeText", {context, javaText, length});
                                                 toast.CallVoid("show");
                                             }}});
}
