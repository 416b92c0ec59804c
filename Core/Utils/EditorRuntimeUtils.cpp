#include "appbridge/Utils/EditorRuntimeUtils.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Render/Texture2D.h"
#include "appbridge/Utils/FileUtils.h"

namespace
{
// Compares full names instead of type identity, so an interface of the same full name from another
// assembly matches too.
bool ImplementsInterfaceNamed(const Platform::TypeInfo& type, const std::string& fullName)
{
    for (const Platform::TypeInfo* implemented : type.GetInterfaces())
        if (implemented->FullName() == fullName)
            return true;
    return false;
}

// Puts the previously active render target back when the save ends, however it ends.
class ActiveRenderTargetScope
{
public:
    explicit ActiveRenderTargetScope(Platform::RenderTexture* target)
        : m_Previous(Platform::RenderTexture::Active())
    {
        // The previous target is already stored by the initialiser above; switching first would
        // lose it.
        Platform::RenderTexture::SetActive(target);
    }
    ~ActiveRenderTargetScope() { Platform::RenderTexture::SetActive(m_Previous); }
    ActiveRenderTargetScope(const ActiveRenderTargetScope&) = delete;
    ActiveRenderTargetScope& operator=(const ActiveRenderTargetScope&) = delete;

private:
    Platform::RenderTexture* m_Previous;
};
} // namespace

std::vector<const Platform::TypeInfo*>
EditorRuntimeUtils::FindDerivedTypesFromAssembly(const Platform::Assembly* assembly,
                                                 const Platform::TypeInfo* baseType, bool classOnly)
{
    // These two lines go to the engine log itself, not through LogUtils.
    if (!assembly)
        Platform::EngineLog::Error("Assembly must be defined");
    // Tested before the assembly check throws, so a call with two null arguments logs both lines.
    if (!baseType)
        Platform::EngineLog::Error("Base type must be defined");
    if (!assembly)
        throw Platform::NullArgumentError(
            "EditorRuntimeUtils.FindDerivedTypesFromAssembly: assembly is null.");

    std::vector<const Platform::TypeInfo*> found;
    for (const Platform::TypeInfo* type : assembly->GetTypes())
    {
        if (classOnly && !type->IsClass())
            continue;
        // Sits behind the class filter, so it is reached with the first type that passes it.
        if (!baseType)
            throw Platform::NullArgumentError(
                "EditorRuntimeUtils.FindDerivedTypesFromAssembly: baseType is null.");
        // An interface base is looked up among the interfaces a type lists; any other base is
        // tested through inheritance.
        const bool matches = baseType->IsInterface() ? ImplementsInterfaceNamed(*type, baseType->FullName())
                                                     : type->IsSubclassOf(*baseType);
        if (matches)
            found.push_back(type);
    }
    return found;
}

std::vector<const Platform::TypeInfo*>
EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(const Platform::TypeInfo* baseType, bool classOnly)
{
    std::vector<const Platform::TypeInfo*> found;
    for (const Platform::Assembly* assembly : Platform::TypeRegistry::GetAssemblies())
    {
        const auto types = FindDerivedTypesFromAssembly(assembly, baseType, classOnly);
        found.insert(found.end(), types.begin(), types.end());
    }
    return found;
}

std::vector<const Platform::TypeInfo*>
EditorRuntimeUtils::FindDerivedTypes(const Platform::TypeInfo* baseType, bool classOnly)
{
    // Must come before the next line, which dereferences baseType to reach its assembly. Unlike
    // the single-assembly search, this check writes no log line.
    if (!baseType)
        throw Platform::NullArgumentError("EditorRuntimeUtils.FindDerivedTypes: baseType is null.");
    return FindDerivedTypesFromAssembly(&baseType->GetAssembly(), baseType, classOnly);
}

void EditorRuntimeUtils::SaveRenderTextureToPng(std::string_view path, Platform::RenderTexture* rt)
{
    if (!rt)
        throw Platform::NullArgumentError("EditorRuntimeUtils.SaveRenderTextureToPng: rt is null.");
    // Declared outside the block so that the encoded bytes outlive it. The block ends before the
    // file is written, so the earlier render target is active again by then, even if writing
    // fails.
    Platform::Bytes png;
    {
        ActiveRenderTargetScope active(rt);
        Platform::Texture2D image(rt->Width(), rt->Height(), Platform::TextureFormat::RGB24, false);
        image.ReadPixels(0, 0, rt->Width(), rt->Height(), 0, 0);
        png = image.EncodeToPNG();
    }
    FileUtils::WriteFileAllBytes(path, png);
}
