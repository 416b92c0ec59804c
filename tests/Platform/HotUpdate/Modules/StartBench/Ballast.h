// The bulk of the start benchmark's modules: 1 MiB of read-only data that the deflate of the
// encoded file packs to a little over half, as it packs machine code, so that decoding a module
// costs what it costs for real code (a zero-filled array would inflate almost for free). The
// assembler makes the bytes, from a linear congruential sequence of `seed`, in a fraction of a
// second; a constexpr array of this size takes the compiler minutes.
#pragma once

#define START_BENCH_STRINGIFY_(x) #x
#define START_BENCH_STRINGIFY(x) START_BENCH_STRINGIFY_(x)

// clang-format off
#define START_BENCH_BALLAST(seed)                                                         \
    asm(".section .rodata.start_bench_ballast,\"a\"\n"                                    \
        ".set start_bench_x, " START_BENCH_STRINGIFY(seed) "\n"                          \
        ".rept 1048576\n"                                                                 \
        ".set start_bench_x, (start_bench_x * 1664525 + 1013904223) & 0xffffffff\n"       \
        ".byte (start_bench_x >> 28) & 0x0f\n"                                            \
        ".endr\n"                                                                         \
        ".previous\n")
// clang-format on
