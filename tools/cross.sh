#!/bin/sh
# Builds the project for another kind of processor and runs its tests there:
#
#   sh tools/cross.sh s390x     64-bit big-endian: build, every test under qemu-user
#   sh tools/cross.sh i386      32-bit: build, every test (run by the kernel
#                               where it runs 32-bit x86 programs, else qemu-user)
#   sh tools/cross.sh powerpc   the appliance's 32-bit big-endian processor:
#                               the libraries and programs compiled, not linked
#                               against the target's libraries nor run (the
#                               archive this machine reaches has none for it)
#
# Further arguments go to ctest. Run as root. Everything of a target lives
# under build-cross/TARGET: the sysroot (the target's -dev packages
# extracted there, never installed on the machine: a foreign -dev package
# can replace the native one), the runtime folder (only the libraries the
# programs load, with the loader) and the build. The programs and tests are
# linked to load their loader and libraries from the runtime folder by its
# absolute path, so no emulator prefix is needed (a prefix redirects every
# path it holds, /dev and /tmp too); the sandbox shows that folder at the
# same path. The flash simulator runs natively beside the emulated programs
# (FUSE speaks the host's byte order; the chip image is big-endian anyway).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

usage() {
    echo "usage: sh tools/cross.sh s390x|i386|powerpc [CTEST-ARGS...]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
target=$1
shift
case $target in
    s390x) gnu=s390x-linux-gnu; arch=s390x; multiarch=s390x-linux-gnu; qemu=s390x; loader=ld64.so.1 ;;
    i386) gnu=i686-linux-gnu; arch=i386; multiarch=i386-linux-gnu; qemu=i386; loader=ld-linux.so.2 ;;
    powerpc) gnu=powerpc-linux-gnu; arch=powerpc; multiarch=powerpc-linux-gnu; qemu=""; loader="" ;;
    *) usage ;;
esac

[ "$(id -u)" = 0 ] || { echo "cross: run as root" >&2; exit 1; }

work=$top/build-cross/$target
sysroot=$work/sysroot
runtime=$work/runtime
build=$work/build
say() { printf '\n== cross %s: %s\n' "$target" "$*"; }
now() { date +%s; }
start=$(now)

# The target's libraries the project builds against (and, for the tests,
# GoogleTest and the NSS module of the account tests).
SYSROOT_PACKAGES="libc6-dev libstdc++-12-dev libicu-dev libdb5.3-dev libjsoncpp-dev libssl-dev
    libcrypt-dev libsqlite3-dev libfuse3-dev libgtest-dev libgmock-dev libnss-extrausers"

# --- the host: the native set-up, the cross compiler and the tools --------
say "host packages"
sh tools/setup.sh
host_packages="g++-$gnu mmdebstrap"
[ "$target" = powerpc ] || host_packages="$host_packages qemu-user-static"
missing=""
for p in $host_packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "cross: installing$missing"
    apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# --- the target's sysroot and runtime folder (made once) ------------------
# The -dev packages of Debian architecture $1, extracted into the sysroot
# from the Debian sources this machine uses.
extract_sysroot() {
    rm -rf "$sysroot"
    mkdir -p "$work"
    sources=$(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Identifier: Packages' 'Origin: Debian' | sort -u)
    [ -n "$sources" ] || { echo "cross: apt knows no Debian source" >&2; exit 1; }
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # shellcheck disable=SC2086
    printf '%s\n' "$sources" | mmdebstrap --quiet --variant=extract --architectures="$1" \
        --include="$(echo $SYSROOT_PACKAGES | tr ' ' ',')" "$suite" "$sysroot" -
}
if [ ! -e "$sysroot/.complete" ]; then
    if [ "$target" = powerpc ]; then
        # Debian's archive here has no powerpc libraries. The library
        # headers come from the i386 packages (the same on every 32-bit
        # Linux); the C library and C++ headers are the cross compiler's.
        say "headers (the i386 -dev packages, extracted)"
        extract_sysroot i386
        ln -s i386-linux-gnu "$sysroot/usr/include/$multiarch"
        ln -s i386-linux-gnu "$sysroot/usr/lib/$multiarch"
    else
        say "sysroot (the target's -dev packages, extracted)"
        extract_sysroot "$arch"
    fi
    touch "$sysroot/.complete"
fi

if [ -n "$loader" ] && [ ! -e "$runtime/.complete" ]; then
    say "runtime folder (the target's shared libraries and loader)"
    rm -rf "$runtime"
    mkdir -p "$runtime"
    # usr/lib: the NSS module of the account tests.
    for dir in "$sysroot/lib/$multiarch" "$sysroot/usr/lib/$multiarch" "$sysroot/usr/lib"; do
        [ -d "$dir" ] || continue
        # *.so too: some libraries (libdb-5.3.so) are known by that name.
        find "$dir" -maxdepth 1 \( -name '*.so' -o -name '*.so.*' \) -exec cp -al {} "$runtime/" \;
    done
    # Links that pointed across the two folders.
    for link in "$runtime"/*; do
        [ -L "$link" ] || continue
        [ -e "$link" ] || ln -sf "$(basename "$(readlink "$link")")" "$link"
    done
    [ -e "$runtime/$loader" ] || { echo "cross: no loader $loader" >&2; exit 1; }
    touch "$runtime/.complete"
fi

# --- the build --------------------------------------------------------------
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ "$target" = powerpc ]; then
    options="-DTAVO_CROSS_COMPILE_ONLY=ON -DTAVO_TESTS=OFF"
else
    # The native flash simulator, which the target's tests start.
    say "native flash simulator"
    cmake -S . -B build -DTAVO_WERROR=ON >/dev/null
    cmake --build build -j "$(nproc)" --target flashsim
    options="-DTAVO_CROSS_RUNTIME=$runtime -DTAVO_CROSS_LOADER=$loader -DTAVO_HOST_FLASHSIM=$top/build/bin/flashsim"
fi
say "build"
built=$(now)
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/tools/cross/$target.cmake" -DTAVO_WERROR=ON \
    -DTAVO_CROSS_SYSROOT="$sysroot" $options $launcher >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(( $(now) - built ))
if [ "$target" = powerpc ]; then
    say "compiled every library and program in ${built}s (total $(( $(now) - start ))s); nothing runs"
    exit 0
fi

# --- running the target's programs ---------------------------------------
# A static probe tells whether the kernel runs the target's programs itself
# (32-bit x86 on most x86-64 kernels); otherwise qemu-user runs them,
# registered with binfmt_misc for this run. The registration's F flag
# opens the emulator now, so it serves inside the sandbox's root as well.
probe=$work/probe
printf 'int main(void) { return 0; }\n' | "$gnu-gcc" -static -x c - -o "$probe"
# The ELF header of the target's programs, and which of its bytes count.
elf_magic() {
    case $target in
        i386) printf '%s' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' ;;
    esac
}
elf_mask() {
    case $target in
        i386) printf '%s' '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    esac
}
registered=""
unregister() {
    [ -z "$registered" ] || echo -1 > "/proc/sys/fs/binfmt_misc/$registered" || true
}
trap unregister EXIT
if ! "$probe" 2>/dev/null; then
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
    if [ -e "/usr/lib/binfmt.d/qemu-$qemu.conf" ]; then
        entry=$(grep -v '^#' "/usr/lib/binfmt.d/qemu-$qemu.conf")
    else
        # Debian registers no i386 emulator on x86-64 hosts. An emulator
        # started by a name ending in -binfmt-P keeps the program's argv[0].
        ln -sf "/usr/bin/qemu-$qemu-static" "$work/$qemu-binfmt-P"
        entry=":qemu-$qemu:M::$(elf_magic):$(elf_mask):$work/$qemu-binfmt-P:OPF"
    fi
    name=$(echo "$entry" | cut -d: -f2)
    if [ -e "$binfmt/$name" ]; then
        grep -q '^enabled' "$binfmt/$name" || { echo 1 > "$binfmt/$name"; registered=$name; }
    else
        printf '%s' "$entry" > "$binfmt/register"
        registered=$name
    fi
    "$probe" || { echo "cross: qemu-$qemu does not run the target's programs" >&2; exit 1; }
    how="under qemu-user ($name)"
else
    how="natively (the kernel runs them)"
fi

say "tests, $how"
tested=$(now)
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
tested=$(( $(now) - tested ))
say "built in ${built}s, tests ran $how in ${tested}s (total $(( $(now) - start ))s)"
exit "$status"
