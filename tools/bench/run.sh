#!/bin/sh
# The speed figures of the system, each beside a baseline measured in the
# same run (the machine may be busy: compare ratios, not times). Builds
# what it runs, makes the fixtures (10,000 users, an appliance of 5,000
# users, a 64 MiB flash chip with 1, 8 and 32 MiB images), runs the Google
# Benchmark programs and hyperfine, and prints one table: figure, value,
# baseline, ratio, target. Run as root:  sh tools/bench/run.sh [BUILD_DIR]
# TAVO_BENCH_DIR picks the folder of the fixtures (default: under
# /var/tmp, on disk; the chip is measured there).
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ -z "${TAVO_BENCH_PRIVATE:-}" ]; then
    cmake --build "$build" --target accounts_bench flash_bench updater postvane sandbox flashsim flashchip >&2
    # The simulator's mount stays in a mount namespace of our own.
    TAVO_BENCH_PRIVATE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d "${TAVO_BENCH_DIR:-/var/tmp}/tavo-bench.XXXXXX")
flash_pid=""
cleanup() {
    [ -z "$flash_pid" ] || { kill "$flash_pid" 2>/dev/null; wait "$flash_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }

# accounts DIR N: the account files of an appliance with N users
# (user00001... with uids from 1100 on), and what the SDK reads beside them.
accounts() {
    mkdir -p "$1/etc" "$1/etc.defaults" "$1/tmp/lock" "$1/usr/tavo/etc/private" "$1/var/log"
    awk -v dir="$1" -v n="$2" 'BEGIN {
        pw = dir "/etc/passwd"; sh = dir "/etc/shadow"; misc = dir "/etc/tavouser.conf"
        smb = dir "/usr/tavo/etc/private/smbpasswd"; priv = dir "/etc/tavoappprivilege.conf"
        print "root:x:0:0:root:/root:/bin/sh" > pw
        print "daemon:x:1:1:daemon:/usr/sbin:/sbin/nologin" > pw
        print "admin:x:1024:101:System default user:/var/services/homes/admin:/bin/sh" > pw
        print "guest:x:1025:100:Guest:/var/services/homes/guest:/bin/sh" > pw
        print "root:$6$salt$roothash:18000:0:99999:7:::" > sh
        print "daemon:*:18000:0:99999:7:::" > sh
        print "admin:$6$salt$adminhash:18000:0:99999:7:::" > sh
        print "guest:*:18000:0:99999:7:::" > sh
        printf "#$_@UID__INDEX@_$%d$\n", 1100 + n - 1 > misc
        print "# record user misc, format \"user_name:user_privilege:user_mail\"" > misc
        print "admin:0:admin@example.com" > misc
        print "guest:0:" > misc
        for (i = 1; i <= n; i++) {
            name = sprintf("user%05d", i); uid = 1100 + i - 1
            printf "%s:x:%d:100:User %d:/var/services/homes/%s:/bin/sh\n", name, uid, i, name > pw
            printf "%s:$6$salt$%shash:18000:0:99999:7:::\n", name, name > sh
            printf "%s:0:%s@example.com\n", name, name > misc
            printf "%s:%d:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:%032X:[U          ]:LCT-5F000000:\n", name, uid, uid > smb
            if (i % 10 == 0)
                printf "%s:TAVO.FTP:TAVO.WebDav\n", name > priv
        }
        print "nobody:x:65534:65534:nobody:/nonexistent:/sbin/nologin" > pw
    }'
    touch "$1/etc/tavoappprivilege.conf"
    printf 'root:x:0:\nusers:x:100:\nadministrators:x:101:admin\nnobody:x:65534:\n' > "$1/etc/group"
    printf 'users:Default user group\nadministrators:System default admin group\n' > "$1/etc/group_desc"
    printf 'userHomeEnable="no"\nrunsamba="yes"\n' > "$1/etc/tavoinfo.conf"
    printf 'guestsupport="yes"\nunique="tavo_ds_x1"\n' > "$1/etc.defaults/tavoinfo.conf"
    printf '[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n' > "$1/usr/tavo/etc/smb.conf"
    printf 'UTC0\n' > "$1/etc/TZ"
    chmod 600 "$1/etc/shadow" "$1/usr/tavo/etc/private/smbpasswd"
}

# gbench NAME: the median real time (ms) of a Google Benchmark CSV row.
gbench() {
    awk -F, -v want="$1_median" '{ n = $1; gsub(/"/, "", n); sub(/\/.*_median$/, "_median", n) }
        n == want {
        t = $3; u = $5; gsub(/"/, "", u)
        if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3
        printf "%.4f", t }' "$2"
}
# hfine N FILE: the median (ms) of hyperfine's Nth command (CSV export).
hfine() {
    awk -F, -v row="$1" 'NR == row + 1 { printf "%.4f", $4 * 1000 }' "$2"
}

say "== fixtures in $work"
accounts "$work/users" 10000
accounts "$work/app" 5000
printf 'buildnumber="1"\n' > "$work/app/tmp/VERSION.old"
printf 'user00001=one@mail.example\n' > "$work/app/etc/mail"
mkdir -p "$work/images"
head -c 1048576 /dev/urandom > "$work/images/img1"
head -c 8388608 /dev/urandom > "$work/images/img8"
head -c 33554432 /dev/urandom > "$work/images/img32"
"$bin/flashchip" create --board none --chip-size 64M --part p1=2M --part p8=9M --part p32=rest "$work/chip" >/dev/null
mkdir -p "$work/mnt" "$work/flash/images"
"$bin/flashsim" "$work/chip" "$work/mnt" &
flash_pid=$!
i=0
until [ -e "$work/mnt/.control" ]; do
    i=$((i + 1)); [ $i -lt 200 ] || { say "flashsim did not come up"; exit 1; }
    sleep 0.05
done
printf 'int main(void){return puts("Content-Type: application/json\\r\\n\\r\\n{\\"success\\":true}") < 0;}\n' \
    > "$work/trivial.c"
cc -O2 -include stdio.h -o "$work/users/tmp/trivial-cgi" "$work/trivial.c"

say "== accounts (10,000 users)"
# /tmp in memory, as on the appliance.
"$bin/sandbox" --volume /tmp:tmpfs:256M "$work/users" -- /usr/local/bin/accounts_bench --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv > "$work/accounts.csv"

say "== flash (64 MiB chip, 1+8+32 MiB images)"
cp "$work/images/"* "$work/flash/images/"
"$bin/sandbox" --device /dev/mtd0="$work/mnt/mtd0" --device /dev/mtd1="$work/mnt/mtd1" \
    --device /dev/mtd2="$work/mnt/mtd2" "$work/flash" -- /usr/local/bin/flash_bench \
    --benchmark_report_aggregates_only=true --benchmark_format=csv > "$work/flash.csv"

say "== migration (updater -c all, 5,000 users, old build 1)"
# The run ends with -1 when a step fails, as some do on this small appliance.
hyperfine -N -i -r 3 --export-csv "$work/migration.csv" \
    --prepare "rm -rf $work/copy" --prepare "sh -c 'rm -rf $work/run && cp -a $work/app $work/run'" \
    "cp -a $work/app $work/copy" "$bin/sandbox $work/run -- /usr/local/bin/updater -c all -p /tmp/VERSION.old" >&2

say "== postvane start-up (a CGI request, as the web server starts it)"
"$bin/sandbox" --env REQUEST_METHOD=GET --env QUERY_STRING=action=load_smtp "$work/users" -- \
    hyperfine -N -w 5 -r 100 --export-csv /tmp/cgi.csv /tmp/trivial-cgi /usr/local/bin/postvane >&2

acc=$work/accounts.csv
get=$(gbench UserGetCached "$acc"); pwnam=$(gbench Getpwnam "$acc")
first=$(gbench FirstLookup "$acc"); set1=$(gbench UserSetOne "$acc")
upd=$(gbench UpdaterWriteVerify "$work/flash.csv"); loop=$(gbench PlainLoop "$work/flash.csv")
copy=$(hfine 1 "$work/migration.csv"); mig=$(hfine 2 "$work/migration.csv")
triv=$(hfine 1 "$work/users/tmp/cgi.csv"); pv=$(hfine 2 "$work/users/tmp/cgi.csv")

awk -v get="$get" -v pwnam="$pwnam" -v first="$first" -v set1="$set1" -v upd="$upd" -v loop="$loop" \
    -v copy="$copy" -v mig="$mig" -v triv="$triv" -v pv="$pv" 'BEGIN {
    fmt = "%-48s %12s %-30s %9s  %s\n"
    printf fmt, "figure", "value", "baseline", "ratio", "target"
    printf fmt, "cached TAVOUserGet, 10,000 users", sprintf("%.3f ms", get),
        sprintf("getpwnam %.3f ms", pwnam), sprintf("%.1fx", pwnam / get), "getpwnam / value >= 10x"
    printf fmt, "first, cache-building lookup, 10,000 users", sprintf("%.1f ms", first), "-", "-", "<= 100 ms"
    printf fmt, "TAVOUserSet of one user, 10,000 users", sprintf("%.1f ms", set1), "-", "-", "<= 50 ms"
    printf fmt, "updater -c all, 5,000 users, old build 1", sprintf("%.0f ms", mig),
        sprintf("copying the fixture %.0f ms", copy), sprintf("%.1fx", mig / copy), "< 2 s"
    printf fmt, "postvane load_smtp as a CGI, p50", sprintf("%.1f ms", pv),
        sprintf("trivial C CGI %.1f ms", triv), sprintf("%.2fx", pv / triv), "<= 1.5x"
    printf fmt, "updater write+verify 1+8+32 MiB, simulated flash", sprintf("%.0f ms", upd),
        sprintf("64 KiB loop %.0f ms", loop), sprintf("%.2fx", upd / loop), "<= 1.25x"
}'
