// A count with its noun in the right number, for the tools' messages: "1 file", "2 files",
// "1 entry", "0 entries". Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ToolText
{
/// "<count> <singular>" for a count of 1, "<count> <plural>" otherwise.
inline std::string Counted(std::uint64_t count, std::string_view singular, std::string_view plural)
{
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}
} // namespace ToolText
