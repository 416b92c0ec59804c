/*
 * Keeps one process-wide text behind a mutex, empty until first set.
 */
#include "appbridge/Platform/Clipboard/Clipboard.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex g_Mutex; // guards g_Text
std::string g_Text;
} // namespace

void Clipboard::SetText(std::string_view text)
{
    std::lock_guard lock(g_Mutex);
    g_Text.assign(text);
}

std::string Clipboard::GetText()
{
    // The returned copy is made while the lock is held.
    std::lock_guard lock(g_Mutex);
    return g_Text;
}
} // namespace Platform
