#!/bin/sh
# Installs every Debian package the project needs to build, run and test.
# Idempotent: does nothing when all of them are present. Run as root.
set -eu

PACKAGES="
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev
  libicu-dev
  libdb5.3-dev
  libjsoncpp-dev
  libcrypt-dev
  libfuse3-dev fuse3
  util-linux mount fdisk e2fsprogs coreutils procps
  iproute2
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi

echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
