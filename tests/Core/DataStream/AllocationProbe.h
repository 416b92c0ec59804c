// Watches the allocations of the data-stream tests: this test program replaces the global
// operator new, so that a test can make any single request beyond a limit fail (instead of
// reserving gigabytes) and see the largest request made meanwhile.
// One probe at a time; the limit applies to every thread of the program while it lives.
#pragma once

#include <cstddef>

namespace AllocationProbe
{
class Limit
{
public:
    /// From now on a single request for more than `limitBytes` raises std::bad_alloc.
    explicit Limit(std::size_t limitBytes);
    ~Limit();
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

    /// The largest single request since construction, including refused ones.
    std::size_t Largest() const;
};
} // namespace AllocationProbe
