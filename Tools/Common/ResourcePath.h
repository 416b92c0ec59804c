// The path form under which the loaders key resources, shared by the packer (which writes
// the keys) and the inspector (which checks them), so that both agree with the loaders.
// Thread-safe: pure function.
#pragma once

#include <string>
#include <string_view>

namespace ResourcePath
{
/// "\" turned into "/", then lower-cased with the simple Unicode mapping (no language rules),
/// as the loaders do before hashing a path.
std::string LoaderForm(std::string_view path);
} // namespace ResourcePath
