# Shell pieces for running the system's programs on a simulated appliance:
# sourced by tools/main.sh. Needs root and build/bin (sh tools/build.sh).
#
#   appliance_root DIR          the appliance's factory and system files in DIR
#   system_disk IMG SECTORS     a disk image with a partition table and an ext4
#                               hda1 of SECTORS, attached to a loop device
#                               (printed); detach it with losetup -d
#   flash_start CHIPDIR MNT     the flash simulator on CHIPDIR, its devices
#                               mtd0.. under MNT (mount in a private mount
#                               namespace: see main.sh); flash_stop ends it
#   flash_devices MNT           sandbox options binding them at /dev/mtdN
#   watch_progress FILE PID     prints each new progress record of FILE until
#                               process PID ends
#   same_bytes A B              "matches" or "DIFFERS"

bin=${bin:-build/bin}

appliance_root() {
    mkdir -p "$1/etc.defaults" "$1/etc" "$1/tmp" "$1/var/log" "$1/usr/bin"
    # The appliance's tool behind /bin/get_key_value (merged /usr).
    cp "$bin/get_key_value" "$1/usr/bin/get_key_value"
    cat > "$1/etc.defaults/tavoinfo.conf" <<'EOF'
unique="tavo_ds_x1"
supportraid="no"
supportMTU="yes"
EOF
    cat > "$1/etc.defaults/VERSION" <<'EOF'
unique="tavo_ds_x1"
majorversion="5"
minorversion="1"
buildphase="0"
buildnumber="2000"
EOF
    printf 'hostname="tavo-demo"\neth0_mtu="9000"\n' > "$1/etc/tavoinfo.conf"
    : > "$1/tmp/update.progress"
    : > "$1/tmp/update.message"
}

system_disk() {
    truncate -s $(( ($2 + 2048 + 100 + 4096) * 512 )) "$1"
    printf 'label: dos\nstart=2048, size=%s, type=83\nstart=%s, size=100, type=82\nstart=%s, size=4096, type=fd\n' \
        "$2" $(( 2048 + $2 )) $(( 2148 + $2 )) | sfdisk -q "$1"
    mkfs.ext4 -q -F -E offset=$(( 2048 * 512 )) "$1" $(( $2 / 2 ))k
    losetup --offset $(( 2048 * 512 )) --sizelimit $(( $2 * 512 )) -f --show "$1"
}

flash_start() {
    mkdir -p "$2"
    "$bin/flashsim" "$1" "$2" &
    flash_pid=$!
    i=0
    until [ -e "$2/.control" ]; do
        i=$((i + 1))
        [ $i -lt 200 ] || { echo "flashsim did not come up" >&2; return 1; }
        sleep 0.05
    done
}

flash_stop() {
    [ -z "${flash_pid:-}" ] || { kill "$flash_pid" 2>/dev/null; wait "$flash_pid" 2>/dev/null || true; }
    flash_pid=""
}

flash_devices() {
    for dev in "$1"/mtd*; do
        printf -- '--device /dev/%s=%s ' "$(basename "$dev")" "$dev"
    done
}

watch_progress() {
    last=""
    while :; do
        now=$(cut -d: -f1,2 "$1" 2>/dev/null || true)
        if [ -n "$now" ] && [ "$now" != "$last" ]; then
            case ${now%%:*} in
                A) what="start and package analysis" ;;
                P) what="flash writing" ;;
                C) what="archives and migration" ;;
                R) what="completed" ;;
                *) what="" ;;
            esac
            printf '  %-8s %s\n' "$now" "$what"
            last=$now
        fi
        kill -0 "$2" 2>/dev/null || break
        sleep 0.05
    done
}

same_bytes() {
    if cmp -s "$1" "$2"; then echo "matches"; else echo "DIFFERS"; fi
}
