// Development helpers over the engine's run-time facilities: discovery of the types that
// derive from a class or implement an interface, in one code assembly or in all loaded ones,
// and saving a render target as a PNG file.
// Main thread only (SaveRenderTextureToPng uses the engine's rendering state; the type
// look-ups themselves may run on any thread).
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Reflection/Assembly.h"
#include "appbridge/Platform/Reflection/TypeInfo.h"
#include "appbridge/Platform/Render/RenderTexture.h"

#include <string_view>
#include <vector>

class APPBRIDGE_API EditorRuntimeUtils
{
public:
    EditorRuntimeUtils() = delete;

    /// The types of `assembly`, in its own order, that derive from `baseType` (directly or
    /// not; for an interface: that implement it), without `baseType` itself. With
    /// `classOnly` interfaces and value types are left out (abstract classes stay). A null
    /// argument is logged at error level and then raises NullArgumentError.
    static std::vector<const Platform::TypeInfo*>
    FindDerivedTypesFromAssembly(const Platform::Assembly* assembly, const Platform::TypeInfo* baseType,
                                 bool classOnly = true);
    /// FindDerivedTypesFromAssembly over every loaded assembly, in load order, in one list.
    static std::vector<const Platform::TypeInfo*>
    FindDerivedTypesFromAllAssemblies(const Platform::TypeInfo* baseType, bool classOnly = true);
    /// FindDerivedTypesFromAssembly over the assembly that defines `baseType`. Raises
    /// NullArgumentError at once for a null `baseType`.
    static std::vector<const Platform::TypeInfo*> FindDerivedTypes(const Platform::TypeInfo* baseType,
                                                                   bool classOnly = true);

    /// Reads `rt` back and writes it to `path` as a 24-bit RGB PNG (no alpha), creating or
    /// replacing the file; the directory must exist. The render target that was active
    /// before the call is active again afterwards, also when the call fails. Read-back,
    /// encoding and file errors reach the caller.
    static void SaveRenderTextureToPng(std::string_view path, Platform::RenderTexture* rt);
};
