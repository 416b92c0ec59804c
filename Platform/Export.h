// Export macro of the Platform host library. The library is built with hidden default
// visibility; everything that Core, tools, tests or hot code modules use carries this mark.
// (On ELF the same attribute serves both building and using the library.)
#pragma once

#define APPBRIDGE_PLATFORM_API __attribute__((visibility("default")))
