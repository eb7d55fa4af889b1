#!/bin/sh
# Runs every test of the project (set-up and build included). Run as root:
# most tests run the real programs in a private mount namespace.
set -eu
cd "$(dirname "$0")/.."
sh tools/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
