#!/bin/sh
# The main job: set-up and build, then a short demonstration of the
# appliance sandbox in which the system's programs run and are tested.
# Run as root.
set -eu
cd "$(dirname "$0")/.."
sh tools/build.sh

sandbox=build/bin/sandbox
demo=$(mktemp -d "${TMPDIR:-/tmp}/tavo-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT

# An appliance root in a folder: the system's version file, its settings
# and a data volume holding an update folder.
mkdir -p "$demo/etc.defaults" "$demo/etc" "$demo/volume1/upd@te"
cat > "$demo/etc.defaults/VERSION" <<'EOF'
majorversion="2"
minorversion="0"
buildnumber="1234"
EOF
cat > "$demo/etc/tavoinfo.conf" <<'EOF'
hostname="tavo-demo"
timezone="Amsterdam"
EOF

step() { printf '\n== %s\n' "$*"; }

step "The fixture's files, as the program in the sandbox sees them"
"$sandbox" "$demo" -- sh -c '
    for f in /etc.defaults/VERSION /etc/tavoinfo.conf; do
        echo "$f:"; sed "s/^/    /" "$f"
    done'

step "The volumes in /proc/mounts: a 64 MiB tmpfs and a read-only bind"
"$sandbox" --volume /volume1:tmpfs:64M --volume /volume2:ro "$demo" -- grep ' /volume' /proc/mounts

step "A line sent with logger, as the syslog catcher wrote it"
"$sandbox" --syslog "$demo" -- logger -t updater -p user.err "updater:412 a demonstration line" 2>&1

step "What the program writes on the tmpfs volume comes back to the fixture"
"$sandbox" --volume /volume1:tmpfs:64M "$demo" -- sh -c 'echo "written in the sandbox" > "/volume1/upd@te/progress"'
echo "$demo/volume1/upd@te/progress: $(cat "$demo/volume1/upd@te/progress")"

step "Writes to /etc land in the fixture, the host's /etc stays as it was"
"$sandbox" "$demo" -- sh -c 'echo "changed" > /etc/tavo-demo.conf'
echo "fixture: $(cat "$demo/etc/tavo-demo.conf")"
if [ -e /etc/tavo-demo.conf ]; then echo "host: changed (wrong)"; exit 1; fi
echo "host: no /etc/tavo-demo.conf"

step "The project's programs at /usr/local/bin"
"$sandbox" "$demo" -- ls /usr/local/bin

printf '\nThe sandbox works; "sh tools/test.sh" runs every test in it.\n'
