// The hot-code stage of the start sequence: every supplementary metadata image and then every
// hot module the file list names is loaded from the store, decoded with the hot-code scrambler
// and handed to the hot-update runtime, one file at a time, in list order.
#include "appbridge/AppBridge/AppBridge.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Update/UpdateCodeTrust.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/MathUtils.h"

namespace
{
// The superset mode of the runtime's metadata operation.
constexpr int kMetadataMode = 1;

class PlatformHotUpdateRuntime final : public IHotUpdateRuntime
{
public:
    Platform::HotCodeResult LoadMetadataForAOTAssembly(const Platform::OptionalBytes& image,
                                                       int mode) override
    {
        return Platform::HotCodeRuntime::LoadMetadataForAOTAssembly(image, mode);
    }
    void LoadAssembly(const Platform::OptionalBytes& image) override
    {
        Platform::HotCodeRuntime::LoadAssembly(image);
    }
};

// The list in force; the stage cannot run without one.
const LoadUtils::FileListInfo& CurrentFileList()
{
    const LoadUtils::FileListInfo* list = LoadUtils::FileList();
    if (!list)
        throw Platform::NullReferenceError(
            "AppBridge.CoLoadDlls: no asset file list is loaded. Object reference not set to an instance of "
            "an object. (m_FileListInfo)");
    return *list;
}

// A name of the list as a resource path. A list can only hold a missing name if it was
// written by hand; there is no path to load then, and the stage ends as for any fault.
std::string NameAsPath(const Platform::OptionalString& name, const char* listName)
{
    if (!name)
        throw Platform::NullArgumentError(std::string("AppBridge.CoLoadDlls: a name in ") + listName +
                                          " is missing. Value cannot be null. (Parameter 'path')");
    return *name;
}
} // namespace

const std::shared_ptr<IHotUpdateRuntime>& IHotUpdateRuntime::Default()
{
    static const std::shared_ptr<IHotUpdateRuntime> runtime = std::make_shared<PlatformHotUpdateRuntime>();
    return runtime;
}

IHotUpdateRuntime& AppBridge::HotUpdateRuntime() const
{
    return m_HotUpdateRuntime ? *m_HotUpdateRuntime : *IHotUpdateRuntime::Default();
}

Platform::FrameTask AppBridge::CoLoadDlls()
{
    // Made afresh for each run from the setting; it keeps no running state, so the one
    // instance decodes every file of the run, each from its first byte.
    const EncryptionUtils::XOR e(Platform::ScramblerSeeds::HotCodeSeed());
    IHotUpdateRuntime& runtime = HotUpdateRuntime();
    // With a root of trust, code the update brought must be signed by a key trusted for code.
    const UpdateCodeTrust codeTrust;

    // Lists once in force are never freed: the names stay valid across the frames awaited.
    // Each task is made before it is awaited: the compiler mishandles temporaries with
    // destructors inside a co_await expression.
    if (const auto& names = CurrentFileList().AOTMetaAssemblyNames)
    {
        for (const Platform::OptionalString& dll : *names)
        {
            const auto metadataAction = [&runtime, &dll, &codeTrust](const Platform::OptionalBytes& bytes)
            {
                codeTrust.Check(bytes, *dll);
                const Platform::HotCodeResult code = runtime.LoadMetadataForAOTAssembly(bytes, kMetadataMode);
                if (code != Platform::HotCodeResult::OK)
                    LogUtils::Error(
                        Platform::Format("LoadMetadataForAOTAssembly 加载失败: [{0}] ErrorCode: [{1}]", *dll,
                                         Platform::ToString(code)));
            };
            Platform::FrameTask load = CoLoadDll(NameAsPath(dll, "AOTMetaAssemblyNames"), metadataAction, e);
            co_await load;
        }
    }

    if (const auto& names = CurrentFileList().HotDllList)
    {
        for (const Platform::OptionalString& dll : *names)
        {
            const auto assemblyAction = [&runtime, &dll, &codeTrust](const Platform::OptionalBytes& bytes)
            {
                codeTrust.Check(bytes, *dll);
                runtime.LoadAssembly(bytes);
            };
            Platform::FrameTask load = CoLoadDll(NameAsPath(dll, "HotDllList"), assemblyAction, e);
            co_await load;
        }
    }
}

Platform::FrameTask AppBridge::CoLoadDll(std::string path, DllLoadAction loadAction,
                                         const EncryptionUtils::XOR& e)
{
    const auto callback = [&](const Platform::SharedBytes& bytes)
    {
        APPBRIDGE_TRACE_SCOPE("start", "decode, verify and load code image");
        if (!bytes)
        {
            loadAction(std::nullopt);
            return;
        }
        // A fresh range for every file: the decoder writes the version it found back into it.
        std::int32_t range = MathUtils::MakeInt32(DllFileMinVersion, DllFileMaxVersion);
        loadAction(FileUtils::ReadDecodeFileBytes(*bytes, range, &e));
    };
    const std::string traceName = Platform::Tracer::IsOn() ? "code image " + path : std::string();
    APPBRIDGE_TRACE(AsyncBegin("start", traceName, reinterpret_cast<std::uintptr_t>(Instance()),
                               Platform::TraceArgs("path", path)));
    Platform::FrameTask load = LoadUtils::CoLoadBytes(std::move(path), callback);
    co_await load;
    APPBRIDGE_TRACE(AsyncEnd("start", traceName, reinterpret_cast<std::uintptr_t>(Instance())));
}
