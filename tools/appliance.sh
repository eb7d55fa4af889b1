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

# The pieces of the mail pages' try-out (tools/mailpages.sh):
#
#   appliance_accounts DIR FILE  the appliance's account files in DIR for the
#                                "account NAME KIND [PASSWORD]" lines of FILE
#                                (KIND admin or user); prints "NAME KIND
#                                PASSWORD" per account, a random password for
#                                one given none; the passwords are hashed
#                                into DIR/etc/shadow by chpasswd in the sandbox
#   mail_package DIR             the mail server package under DIR with its
#                                settings, pages and CGI programs
#   mail_pages_conf DIR PORT     lighttpd's configuration for the pages at
#                                127.0.0.1:PORT, written to DIR/srv/pages.conf

appliance_accounts() {
    passwd="root:x:0:0::/root:/bin/sh"
    shadow="root:*:19000:0:99999:7:::"
    users="" admins="" settings="" smb="" secrets="" uid=1024
    while read -r word name kind password; do
        [ "$word" = account ] || continue
        [ -n "$password" ] || password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | cut -c1-12)
        passwd="$passwd
$name:x:$uid:100::/home/$name:/bin/sh"
        shadow="$shadow
$name:*:19000:0:99999:7:::"
        users="$users${users:+,}$name"
        [ "$kind" != admin ] || admins="$admins${admins:+,}$name"
        settings="$settings$name:0:
"
        smb="$smb$name:$uid:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-5F000000:
"
        secrets="$secrets$name:$password
"
        mkdir -p "$1/home/$name"
        chown "$uid:100" "$1/home/$name"
        echo "$name $kind $password"
        uid=$((uid + 1))
    done < "$2"
    mkdir -p "$1/etc" "$1/usr/tavo/etc/private"
    # Postfix's tools refuse to run without their own account and groups.
    { echo "$passwd"; grep -E '^(postfix|postdrop):' /etc/passwd || true; } > "$1/etc/passwd"
    { echo "root:x:0:"; echo "users:x:100:$users"; echo "administrators:x:101:$admins"
      grep -E '^(postfix|postdrop):' /etc/group || true; } > "$1/etc/group"
    (umask 077; echo "$shadow" > "$1/etc/shadow")
    : > "$1/etc/group_desc"
    : > "$1/etc/tavoappprivilege.conf"
    printf '#$_@UID__INDEX@_$%s$\n%s' $((uid - 1)) "$settings" > "$1/etc/tavouser.conf"
    (umask 077; printf '%s' "$smb" > "$1/usr/tavo/etc/private/smbpasswd")
    printf '%s' "$secrets" | "$bin/sandbox" "$1" -- chpasswd -c YESCRYPT
}

mail_package() {
    pkg=$1/var/packages/Postvane/target
    mkdir -p "$pkg/etc/postfix" "$pkg/sbin" "$pkg/app/cgi-bin"
    printf 'myhostname = mail.example.com\nmydestination = $myhostname, localhost\n' > "$pkg/etc/postfix/main.cf"
    cp /etc/postfix/master.cf "$pkg/etc/postfix/master.cf"
    for tool in postalias postmap postconf; do
        ln -sf "/usr/sbin/$tool" "$pkg/sbin/$tool"
    done
    # No mail server runs here: its queue tool reports an empty queue.
    printf '#!/bin/sh\necho "Mail queue is empty"\n' > "$pkg/sbin/postqueue"
    chmod 0755 "$pkg/sbin/postqueue"
    cp -R postvane/app/. "$pkg/app/"
    ln -sf /usr/local/bin/postvane "$pkg/app/cgi-bin/postvane.cgi"
    ln -sf /usr/local/bin/postvane-login "$pkg/app/cgi-bin/login.cgi"
}

mail_pages_conf() {
    mkdir -p "$1/srv"
    cat > "$1/srv/pages.conf" <<CONF
server.document-root = "/var/packages/Postvane/target/app"
server.bind = "127.0.0.1"
server.port = $2
server.modules = ("mod_cgi")
server.errorlog = "/srv/error.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".css" => "text/css; charset=utf-8",
    ".js" => "text/javascript; charset=utf-8", "strings" => "text/plain; charset=utf-8",
    ".png" => "image/png")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
CONF
}
