#!/bin/sh
# Set-up and build: installs the packages, configures and builds into build/.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup.sh
cmake -S . -B build -DTAVO_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
