/*
 * Keeps the virtual destructors of both record bases out of line.
 */
#include "appbridge/DataStream/IData.h"

namespace DataStream::Core
{
IData::~IData() = default;

IClassData::~IClassData() = default;
} // namespace DataStream::Core
