/* The native library "AndroidBridge" (libAndroidBridge.so): reads the app's packaged assets.
 * On the desktop the host tells it where they are with AndroidBridge_SetAssetRoot: a
 * directory, or an app package archive (zip) whose assets lie under one folder.
 * Thread-safe: every entry point may be called from any thread at once, including
 * AndroidBridge_SetAssetRoot (readers see either the old root or the new one). */
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define ANDROIDBRIDGE_API __attribute__((visibility("default")))
#else
#define ANDROIDBRIDGE_API
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    /* Sets the root of the packaged assets. `root` is one of:
     *   - a directory: asset paths are relative to it;
     *   - an archive file (zip, such as an .apk): asset paths are relative to its folder "assets/";
     *   - "ARCHIVE!/FOLDER", optionally prefixed with "jar:file://" (the form Android reports for
     *     its streaming-assets path): asset paths are relative to FOLDER inside ARCHIVE.
     * A null or empty `root` clears it: every asset is then missing. Returns non-zero when the
     * root was opened and is in force; on failure the previous root stays in force. */
    ANDROIDBRIDGE_API int32_t AndroidBridge_SetAssetRoot(const char* root);

    /* Non-zero when the regular file `path` (relative, UTF-8, NUL-terminated) is packaged. */
    ANDROIDBRIDGE_API int32_t AndroidAsset_FileIsExist(const char* path);

    /* The file's length in bytes; 0 for a missing or empty file. */
    ANDROIDBRIDGE_API uint64_t AndroidAsset_GetFileLength(const char* path);

    /* Writes the first `length` bytes of the file into outData[0 .. length-1] and nothing beyond.
     * Non-zero when exactly `length` bytes were written. */
    ANDROIDBRIDGE_API int32_t AndroidAsset_Read(const char* path, uint8_t* outData, uint64_t length);

#ifdef __cplusplus
}
#endif
