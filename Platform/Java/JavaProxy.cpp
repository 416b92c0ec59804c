/*
 * Supplies the fallback for a proxy method that no derived class answers: a JavaError naming the
 * interface, the method and the argument count.
 */
#include "appbridge/Platform/Java/JavaProxy.h"

#include "appbridge/Platform/Errors.h"

#include <fmt/format.h>

namespace Platform
{
JavaProxy::~JavaProxy() = default;

JavaValue JavaProxy::Invoke(std::string_view method, const JavaArgs& args)
{
    throw JavaError(fmt::format("the proxy for {} has no method {} taking {} argument(s)", m_InterfaceName,
                                method, args.size()));
}
} // namespace Platform
