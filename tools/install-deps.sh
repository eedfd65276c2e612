#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# As root it uses apt-get; otherwise it names what is missing and stops.
set -eu

PACKAGES="make cmake pkg-config g++ g++-mips-linux-gnu binutils-mips-linux-gnu
libunicorn-dev liblzma-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3"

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
