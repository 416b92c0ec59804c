#!/usr/bin/env bash
# Installs what is missing (scripts/packages.txt for the host's tools, scripts/packages-arm64.txt
# for the cross compiler, qemu-user and the arm64 libraries), cross-builds everything for arm64
# Linux (arm64 preset) and runs every test under qemu-user.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/ensure-packages.sh
scripts/ensure-packages.sh packages-arm64.txt
cmake --preset arm64 >/dev/null
cmake --build --preset arm64
ctest --preset arm64 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
