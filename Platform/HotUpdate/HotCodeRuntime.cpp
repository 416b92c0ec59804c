#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"

#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/HotUpdate/ModuleRecord.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <algorithm>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform
{
using namespace CodeImageFormat;

namespace
{
struct RuntimeState
{
    std::mutex Lock; // guards everything below
    std::vector<std::string> ResidentModules{"appbridge_platform", "appbridge"};
    // A stored empty value records that no digest could be obtained, so the attempt is not
    // repeated. The transparent comparator allows lookup by string_view without building a string.
    std::map<std::string, std::optional<InterfaceDigest>, std::less<>> ResidentDigests;
    std::vector<std::string> Metadata;
    // Held by pointer so that references handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<LoadedHotModule>> Modules;
    std::vector<std::string> NamesTaken; // loaded or being loaded, failed ones included
};

RuntimeState& State()
{
    // Never destroyed: loaded modules stay mapped until the process ends.
    static RuntimeState* state = new RuntimeState;
    return *state;
}

bool Contains(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Hex(const InterfaceDigest& digest)
{
    return ResidentInterface::ToHex(digest);
}

[[noreturn]] void Refuse(HotCodeResult code, const std::string& module, const std::string& why)
{
    throw HotCodeError(code, "Hot code module '" + module + "' refused: " + why + ".");
}

// Closes a descriptor and removes a temporary link and its folder on every path.
struct MappingScratch
{
    int Fd = -1;
    std::filesystem::path Folder;
    std::filesystem::path Link;

    ~MappingScratch()
    {
        // Errors are dropped because this also runs while a refusal unwinds. The link goes before
        // its folder, since remove deletes a directory only when it is empty.
        std::error_code ignored;
        if (!Link.empty())
            std::filesystem::remove(Link, ignored);
        if (!Folder.empty())
            std::filesystem::remove(Folder, ignored);
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Puts the verified bytes in a sealed memory file and maps it. The loader is given a link
// named after the module (in a private folder), so that the loader, and with it type
// discovery, reports the module under its own name rather than a descriptor number.
void* MapModule(const std::string& name, ByteView elf)
{
    // Declared before the first Refuse so that each exit below cleans up. After a successful
    // dlopen the mapping keeps the memory file alive without the descriptor.
    MappingScratch scratch;
    scratch.Fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (scratch.Fd < 0)
        Refuse(HotCodeResult::BAD_IMAGE, name, "no memory file could be created");
    for (std::size_t written = 0; written < elf.size();)
    {
        // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
        // at 4096 and asks for 5904.
        const ssize_t n = ::write(scratch.Fd, elf.data() + written, elf.size() - written);
        if (n <= 0)
            Refuse(HotCodeResult::BAD_IMAGE, name, "its memory file could not be written");
        written += static_cast<std::size_t>(n);
    }
    // The bytes the signature covered are the bytes mapped: nobody can change them now.
    if (::fcntl(scratch.Fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        Refuse(HotCodeResult::BAD_IMAGE, name, "its memory file could not be sealed");

    std::string folder = (std::filesystem::temp_directory_path() / "appbridge-hotcode-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        Refuse(HotCodeResult::BAD_IMAGE, name, "no private folder could be created for its link");
    scratch.Folder = folder;
    scratch.Link = scratch.Folder / ("lib" + name + ".so");
    std::error_code error;
    // The link leads to the descriptor's entry under /proc, which exists only while the descriptor
    // is open; scratch must therefore outlive the dlopen call.
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(scratch.Fd), scratch.Link, error);
    if (error)
        Refuse(HotCodeResult::BAD_IMAGE, name, "its link could not be created (" + error.message() + ")");

    // Every symbol bound now: a module that needs something the resident build lacks fails
    // here instead of at its first call.
    void* handle = ::dlopen(scratch.Link.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* text = ::dlerror();
        Refuse(HotCodeResult::BAD_IMAGE, name,
               std::string("the loader failed: ") + (text ? text : "unknown error"));
    }
    return handle;
}

// Stops at the first mismatch; a record without dependencies passes. Call it without the lock,
// which ResidentDigest takes.
void CheckDependencies(const ModuleRecord& record)
{
    for (const ResidentDependency& dependency : record.Dependencies)
    {
        const std::optional<InterfaceDigest> actual = HotCodeRuntime::ResidentDigest(dependency.Name);
        if (!actual)
            Refuse(HotCodeResult::AOT_ASSEMBLY_NOT_FIND, record.Name,
                   "it was built against the resident module '" + dependency.Name +
                       "', which this app does not have");
        if (*actual != dependency.Digest)
            Refuse(HotCodeResult::BAD_IMAGE, record.Name,
                   "it was built against another build of the resident module '" + dependency.Name +
                       "' (interface " + Hex(dependency.Digest) + ", this app has " + Hex(*actual) + ")");
    }
}

// Lets a caller report and return in one statement. The text is written for OK too, and a null
// detail is skipped.
HotCodeResult Answer(HotCodeResult code, std::string* detail, std::string text)
{
    if (detail)
        *detail = std::move(text);
    return code;
}
} // namespace

std::vector<std::string> HotCodeRuntime::ResidentModules()
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    return state.ResidentModules;
}

void HotCodeRuntime::SetResidentModules(std::vector<std::string> names)
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    state.ResidentModules = std::move(names);
    // Drops stored digests, empty ones included, so that a library loaded since the last attempt
    // is looked up again.
    state.ResidentDigests.clear();
}

std::optional<InterfaceDigest> HotCodeRuntime::ResidentDigest(std::string_view name)
{
    RuntimeState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (!Contains(state.ResidentModules, name))
            return std::nullopt;
        if (auto found = state.ResidentDigests.find(name); found != state.ResidentDigests.end())
            return found->second;
    }
    // Computed without the lock, so reading a library does not block other callers; a digest
    // stored by another thread meanwhile is left in place by emplace.
    std::optional<InterfaceDigest> digest;
    if (std::optional<std::string> library = ResidentInterface::FindLoadedLibrary(name))
    {
        try
        {
            digest = ResidentInterface::Digest(*library);
        }
        catch (const Error& error)
        {
            // Logged, not raised: the caller gets an empty digest and treats the module as one the
            // app does not have.
            EngineLog::Error("HotCodeRuntime: the interface of the resident module '" + std::string(name) +
                             "' cannot be read: " + FullText(error));
        }
    }
    std::lock_guard lock(state.Lock);
    state.ResidentDigests.emplace(std::string(name), digest);
    return digest;
}

HotCodeResult HotCodeRuntime::LoadMetadataForAOTAssembly(const OptionalBytes& image, int mode,
                                                         std::string* detail)
{
    if (!image)
        return Answer(HotCodeResult::BAD_IMAGE, detail, "Metadata image refused: there are no bytes.");
    return LoadMetadataForAOTAssembly(ByteView(*image), mode, detail);
}

// The list of accepted metadata changes only in the last step, so a refused image can be followed
// by a correct one.
HotCodeResult HotCodeRuntime::LoadMetadataForAOTAssembly(ByteView bytes, int mode, std::string* detail)
{
    CodeImage image;
    MetadataImage metadata;
    try
    {
        image = OpenCodeImage(bytes);
        // The mode arrives as a plain int, so a value such as 2 is possible. It is tested before
        // the kind, so a hot module passed with mode 2 answers INVALID_HOMOLOGOUS_MODE. Beyond
        // this test the two modes are treated alike.
        if (mode != static_cast<int>(MetadataMode::Consistent) &&
            mode != static_cast<int>(MetadataMode::SuperSet))
            return Answer(HotCodeResult::INVALID_HOMOLOGOUS_MODE, detail,
                          "Metadata image '" + image.Name + "' refused: mode " + std::to_string(mode) +
                              " is not a metadata mode.");
        if (image.Kind != ImageKind::Metadata)
            return Answer(HotCodeResult::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY, detail,
                          "Metadata image refused: '" + image.Name +
                              "' is a hot module, not a metadata image.");
        metadata = MetadataImage::Decode(image.Payload);
    }
    catch (const CodeSignatureError&)
    {
        // CodeSignatureError derives from HotCodeError, so its handler must stand first; otherwise
        // a signature failure would be turned into a BAD_IMAGE answer.
        throw;
    }
    catch (const HotCodeError& error)
    {
        return Answer(error.Code(), detail, error.what());
    }
    const std::string& name = metadata.ModuleName;
    if (name != image.Name)
        return Answer(HotCodeResult::BAD_IMAGE, detail,
                      "Metadata image '" + image.Name + "' refused: it describes the module '" + name + "'.");
    if (FindModule(name))
        return Answer(HotCodeResult::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY, detail,
                      "Metadata image '" + name + "' refused: '" + name +
                          "' is a hot module, not a resident one.");
    const std::optional<InterfaceDigest> actual = ResidentDigest(name);
    if (!actual)
        return Answer(HotCodeResult::AOT_ASSEMBLY_NOT_FIND, detail,
                      "Metadata image '" + name + "' refused: this app has no resident module of that name.");
    if (*actual != metadata.Digest)
        return Answer(HotCodeResult::BAD_IMAGE, detail,
                      "Metadata image '" + name + "' refused: it describes another build (interface " +
                          Hex(metadata.Digest) + ", this app has " + Hex(*actual) + ").");
    RuntimeState& state = State();
    // Taken only now, since FindModule and ResidentDigest lock the same mutex. The duplicate test
    // and the insertion share this lock, so one name cannot be recorded twice.
    std::lock_guard lock(state.Lock);
    if (Contains(state.Metadata, name))
        return Answer(HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED, detail,
                      "Metadata image '" + name +
                          "' refused: the metadata of that module is loaded already.");
    state.Metadata.push_back(name);
    return Answer(HotCodeResult::OK, detail, "Metadata image '" + name + "' loaded.");
}

const LoadedHotModule& HotCodeRuntime::LoadAssembly(const OptionalBytes& image)
{
    if (!image)
        throw HotCodeError(HotCodeResult::BAD_IMAGE, "Hot code module refused: there are no bytes.");
    return LoadAssembly(ByteView(*image));
}

// The checks before the mapping only read bytes. From the mapping on, module code runs: static
// constructors inside dlopen, then the entry point.
const LoadedHotModule& HotCodeRuntime::LoadAssembly(ByteView bytes)
{
    const CodeImage image = OpenCodeImage(bytes);
    if (image.Kind != ImageKind::HotModule)
        Refuse(HotCodeResult::BAD_IMAGE, image.Name, "it is a metadata image, not a hot module");
    const ModuleRecord record = ReadModuleRecord(image.Payload);
    if (record.Name != image.Name)
        Refuse(HotCodeResult::BAD_IMAGE, image.Name, "its record names it '" + record.Name + "'");
    if (record.EntryPointVersion != kEntryPointVersion)
        Refuse(HotCodeResult::NOT_IMPLEMENT, record.Name,
               "it exports entry point version " + std::to_string(record.EntryPointVersion) +
                   ", which this runtime does not call");

    RuntimeState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (Contains(state.NamesTaken, record.Name) || Contains(state.ResidentModules, record.Name))
            Refuse(HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED, record.Name,
                   "a module of that name is loaded already");
    }
    if (TypeRegistry::FindAssembly(record.Name))
        Refuse(HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED, record.Name,
               "a module of that name is loaded already");
    // Runs before the name is taken, so a module built against the wrong interface does not block
    // a correct build of the same name.
    CheckDependencies(record);

    {
        std::lock_guard lock(state.Lock);
        // Asked again because the lock was released for the dependency check, and another load may
        // have taken the name.
        if (Contains(state.NamesTaken, record.Name))
            Refuse(HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED, record.Name,
                   "a module of that name is loaded already");
        // Taken from here on, even if the load fails: a mapped module is never unmapped.
        state.NamesTaken.push_back(record.Name);
    }

    // The lock is not held while module code runs, so that code may call this runtime's queries
    // without a deadlock.
    void* handle = MapModule(record.Name, image.Payload);
    auto* entry = reinterpret_cast<HotModuleEntryV1*>(::dlsym(handle, kHotModuleEntryV1));
    if (!entry)
        Refuse(HotCodeResult::BAD_IMAGE, record.Name, std::string("it exports no ") + kHotModuleEntryV1);
    HotModuleContext context;
    // Points into the local record, so the pointer is valid only until this function returns; a
    // module that needs the name later must copy it.
    context.ModuleName = record.Name.c_str();
    try
    {
        entry(context);
    }
    catch (const std::exception& error)
    {
        // The name stays in NamesTaken but no entry reaches Modules: if the entry point of 'score'
        // throws, FindModule("score") returns null and a second load is refused with
        // HOMOLOGOUS_ASSEMBLY_HAS_LOADED.
        Refuse(HotCodeResult::BAD_IMAGE, record.Name, "its entry point failed: " + FullText(error));
    }

    auto module = std::make_unique<LoadedHotModule>();
    module->Name = record.Name;
    module->Signer = image.Signer;
    module->ModuleAssembly = TypeRegistry::AssemblyOf(reinterpret_cast<const void*>(entry));
    if (!module->Signer)
        EngineLog::Warning("HotCodeRuntime: the hot module '" + record.Name +
                           "' is not signed; it was loaded because unsigned code is allowed.");
    std::lock_guard lock(state.Lock);
    state.Modules.push_back(std::move(module));
    // No function here removes from Modules, so the reference stays valid after the lock is
    // released.
    return *state.Modules.back();
}

std::vector<const LoadedHotModule*> HotCodeRuntime::LoadedModules()
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    std::vector<const LoadedHotModule*> modules;
    for (const auto& module : state.Modules)
        modules.push_back(module.get());
    return modules;
}

// Modules still loading, or whose load failed, are not found, although their names are taken.
const LoadedHotModule* HotCodeRuntime::FindModule(std::string_view name)
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    for (const auto& module : state.Modules)
        if (module->Name == name)
            return module.get();
    return nullptr;
}

std::vector<std::string> HotCodeRuntime::LoadedMetadata()
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    return state.Metadata;
}

void HotCodeRuntime::ForgetMetadata()
{
    RuntimeState& state = State();
    std::lock_guard lock(state.Lock);
    // The same image can then be taken again. Digests stay stored, as they depend on the resident
    // libraries and not on the images.
    state.Metadata.clear();
}
} // namespace Platform
