#!/bin/sh
# The main job: set-up and build, then a complete simulated firmware
# update. An appliance runs in the sandbox with a simulated flash chip
# holding an old firmware, a system disk and a data volume whose update
# folder upd@te holds the package; the updater is started from there,
# its progress shown while it runs, and the flash compared afterwards.
# Exits with the updater's status. Run as root.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${TAVO_MAIN_PRIVATE:-}" ]; then
    sh tools/build.sh
    # The simulator's mount stays in a mount namespace of our own.
    TAVO_MAIN_PRIVATE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
. tools/appliance.sh

demo=$(mktemp -d "${TMPDIR:-/tmp}/tavo-update.XXXXXX")
loop=""
cleanup() {
    flash_stop
    [ -z "$loop" ] || losetup -d "$loop"
    rm -rf "$demo"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }
image() { head -c "$2" /dev/urandom > "$1"; }

# The old firmware: a 16 MiB chip of the other boards (RedBoot 256K,
# zImage 2M, rd.gz 4M, AllLib.tgz 9.5M, four 64K partitions).
mkdir -p "$demo/old" "$demo/appliance/volume1/upd@te/packages"
image "$demo/old/RedBoot" 150000
image "$demo/old/zImage" 1400000
image "$demo/old/rd.gz" 3000000
image "$demo/old/AllLib.tgz" 2000000
"$bin/flashchip" create --image RedBoot="$demo/old/RedBoot" --image zImage="$demo/old/zImage" \
    --image rd.gz="$demo/old/rd.gz" --image AllLib.tgz="$demo/old/AllLib.tgz" "$demo/chip"

# The appliance and the package: the same boot loader, a kernel that
# outgrows its 2 MiB partition, a new ramdisk and libraries.
root=$demo/appliance
pkg=$root/volume1/upd@te
appliance_root "$root"
cp "$demo/old/RedBoot" "$pkg/RedBoot.msys"
image "$pkg/zImage" 2300000
image "$pkg/rd.bin" 3100000
image "$pkg/AllLib.tgz" 2100000
tar -czf "$pkg/hda1.tgz" -C "$root" etc.defaults
echo "a package" > "$pkg/packages/demo.spk"
cp "$bin/updater" "$pkg/updater"
sed 's/buildnumber="2000"/buildnumber="2100"/' "$root/etc.defaults/VERSION" > "$pkg/VERSION"
printf 'extractsize="1024"\npackageextractsize="8192"\n' >> "$pkg/VERSION"
loop=$(system_disk "$demo/disk.img" 524288)

step "The flash before the update (name, base, size, data length)"
"$bin/flashchip" fis "$demo/chip"

flash_start "$demo/chip" "$demo/mnt"
step "The update, as the progress file shows it"
# shellcheck disable=SC2046
"$bin/sandbox" --initrd --volume /volume1:tmpfs:512M $(flash_devices "$demo/mnt") \
    --device /dev/hda="$demo/disk.img" --device /dev/hda1="$loop" --interface eth0=veth:9000 \
    "$root" -- /volume1/upd@te/updater < /dev/null > "$demo/updater.out" 2>&1 &
run=$!
watch_progress "$root/tmp/update.progress" "$run"
status=0
wait "$run" || status=$?
flash_stop

step "What the updater logged about the flash, the MTU and the result"
grep -E "PATCHINFO|NEED RESIZE|Skipping|Finish updating|MTU Value|System Migration|Congratulation|Failed" \
    "$root/.sandbox/syslog.log" | sed 's/^err updater: /  /'
step "The update log and the message file"
sed 's/^/  /' "$root/var/log/tavoupdate.log"
sed 's/^/  /' "$root/tmp/update.message"

step "The flash after the update"
"$bin/flashchip" fis "$demo/chip"
"$bin/flashchip" dump --data-length "$demo/chip" "$demo/dump" >/dev/null
echo "  RedBoot    $(same_bytes "$demo/dump/mtd0.bin" "$demo/old/RedBoot") the old boot loader"
echo "  zImage     $(same_bytes "$demo/dump/mtd1.bin" "$pkg/zImage") the package"
echo "  rd.gz      $(same_bytes "$demo/dump/mtd2.bin" "$pkg/rd.bin") the package"
echo "  AllLib.tgz $(same_bytes "$demo/dump/mtd3.bin" "$pkg/AllLib.tgz") the package"
step "The data volume"
ls -p "$root/volume1" | sed 's/^/  /'

printf '\nupdater exited with status %s; the last progress record was "%s".\n' \
    "$status" "$(cut -d: -f1,2 "$root/tmp/update.progress")"
exit "$status"
