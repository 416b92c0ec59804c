#!/usr/bin/env bash
# Installs what is missing, builds what the host needs (the host, the packaged-asset library
# libAndroidBridge.so, and the sample store packed with the sample game's signed hot code and a
# key pair made in the build tree) and runs the host on the sample store. The game prints what
# it loaded and the path of the picture it wrote, then ends the run. Extra arguments go to
# appbridge-host (see appbridge-host --help).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/ensure-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release --target appbridge-host AndroidBridge sample-store
exec build/release/bin/appbridge-host "$@"
