#!/usr/bin/env bash
# Installs what is missing, builds what the host needs (the host, the packaged-asset library
# libAndroidBridge.so and the packed sample store) and runs the host on the sample store.
# Extra arguments go to appbridge-host (see appbridge-host --help).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/ensure-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release --target appbridge-host AndroidBridge sample-store
exec build/release/bin/appbridge-host "$@"
