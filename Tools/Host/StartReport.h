// What appbridge-host shows of the start sequence: the file list in force once its stage has
// ended (package or update, versions, entry count), each stage as it ends, each supplementary
// metadata image taken and each hot module verified and loaded (name, signer), and the frame
// in which the run-app event is raised.
// Main thread only (the start sequence's thread).
#pragma once

#include "appbridge/AppBridge/AppBridge.h"

#include <optional>

namespace StartReport
{
/// Hooks the report into `bridge` before its first frame: its stage callback, its run-app
/// event and its hot-update runtime (the process's runtime, reporting what it loads).
void Attach(AppBridge& bridge);

/// How far the start of the attached bridge got.
struct Progress
{
    bool RunAppRaised = false;
    std::optional<AppBridge::StartStage> LastStageEnded;
};
Progress CurrentProgress();

/// The stage's name as the report shows it ("file list", "hot code", "app template").
const char* StageName(AppBridge::StartStage stage);
} // namespace StartReport
