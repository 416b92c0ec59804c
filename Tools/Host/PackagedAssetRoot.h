// Points the packaged-asset library ("AndroidBridge") at the host's packaged assets.
#pragma once

#include <string>

/// Loads libAndroidBridge.so from beside the resident library (in the build tree and in an
/// install tree alike) and sets its asset root (a directory, an archive, or
/// "jar:file://ARCHIVE!/FOLDER"). Raises Platform::IoError on failure.
void SetPackagedAssetRoot(const std::string& root);
