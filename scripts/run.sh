#!/usr/bin/env bash
# Installs what is missing, builds the host and runs it on the bundled sample store.
# Extra arguments go to appbridge-host (see appbridge-host --help).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/ensure-packages.sh
cmake --preset release >/dev/null
cmake --build --preset release --target appbridge-host
exec build/release/bin/appbridge-host "$@"
