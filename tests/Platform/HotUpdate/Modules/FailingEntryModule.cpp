// A hot code module whose entry point raises: the runtime refuses it and keeps its name taken.
#include "appbridge/Platform/HotUpdate/HotModule.h"

#include <stdexcept>

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    throw std::runtime_error("the score table is missing");
}
