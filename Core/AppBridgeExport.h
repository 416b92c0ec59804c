// Export macro of the resident library (libappbridge). The library is built with hidden
// default visibility, because hot code modules link against it at run time: only what
// carries APPBRIDGE_API is part of its interface.
#pragma once

#define APPBRIDGE_API __attribute__((visibility("default")))
