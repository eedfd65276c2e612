#!/bin/sh
# install-deps.sh [build|test|bench|fuzz]
# Installs the Debian packages one kind of build needs, when missing: the
# boot file and the host tools (build, the default), the tests (test), the
# benchmark (bench) or the fuzzing (fuzz). As root it uses apt-get;
# otherwise it names what is missing and stops.
set -eu

BUILD="make cmake pkg-config g++ g++-mips-linux-gnu binutils-mips-linux-gnu libunicorn-dev liblzma-dev"
# The fuzz targets are built with clang and its sanitizer runtimes.
FUZZ="clang libclang-rt-14-dev"
case "${1:-build}" in
build) PACKAGES="$BUILD" ;;
test)  PACKAGES="$BUILD libgtest-dev $FUZZ" ;;  # make test also runs the fuzz targets briefly
bench) PACKAGES="$BUILD libgtest-dev python3" ;;  # built with the tests' libraries; python3 splits the profile
fuzz)  PACKAGES="$BUILD $FUZZ" ;;
*) echo "install-deps: unknown kind '$1' (build, test, bench or fuzz)" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing Debian packages:$missing" >&2
    echo "install-deps: run as root, or: sudo apt-get install$missing" >&2
    exit 1
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
