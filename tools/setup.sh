#!/bin/sh
# Installs every Debian package the project needs to build, run and test.
# Idempotent: does nothing when all of them are present. Run as root.
set -eu

PACKAGES="
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev
  libicu-dev
  libdb5.3-dev
  libnss-extrausers
  libjsoncpp-dev libssl-dev
  libcrypt-dev
  postfix dovecot-core libsqlite3-dev sqlite3
  libbenchmark-dev
  libfuse3-dev fuse3
  util-linux mount fdisk e2fsprogs coreutils procps
  lighttpd curl
  chromium fonts-dejavu-core
  iproute2
  samba-common-bin
  tzdata
  php-cli postgresql
  libbenchmark-dev hyperfine
  clang libclang-rt-14-dev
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

# The mail stack is installed for its tools only: postfix without a
# configuration of its own (the package's files live under its own folder),
# and no question asked.
if command -v debconf-set-selections >/dev/null 2>&1; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
fi

echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive

# Packages with a service (lighttpd ...) must not start it here: there may be
# no init system, and the tests start what they need themselves. A
# policy-rc.d that refuses every start is put in place for the install and
# the one found before (if any) put back afterwards.
policy=/usr/sbin/policy-rc.d
saved=""
if [ -e "$policy" ]; then
    saved=$(mktemp "${TMPDIR:-/tmp}/policy-rc.d.XXXXXX")
    cp -p "$policy" "$saved"
fi
restore_policy() {
    if [ -n "$saved" ]; then
        cp -p "$saved" "$policy" && rm -f "$saved"
    else
        rm -f "$policy"
    fi
}
trap restore_policy EXIT
printf '#!/bin/sh\n# no service starts during the set-up\nexit 101\n' > "$policy"
chmod 0755 "$policy"

apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
