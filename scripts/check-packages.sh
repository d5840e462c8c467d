#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (cmake/Packaging.cmake) from a /usr build, installs them with dpkg -i
# into a scratch root (dpkg checks their declared dependencies against this machine's installed
# packages), and then uses them as a host would:
#   - the installed nrx starts without LD_LIBRARY_PATH (relative RPATH) and prints its version;
#   - a program is built against the installed package through find_package and through pkg-config
#     (the pkg-config file must point at <root>/usr/include and <root>/usr/lib/x86_64-linux-gnu);
#   - the examples (examples/) are built against the installed package and run.
# Usage: scripts/check-packages.sh [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir="$(pwd)"
build="${1:-build/package}"
jobs="${NRX_JOBS:-$(nproc)}"
# The runtime package is named after the soname's major version (libnrfoundation2 for 2.x).
major="$(sed -n 's/^#define NRX_VERSION_MAJOR \([0-9]*\)$/\1/p' include/NRFoundation/Version.h)"

# The release build's type and flags (-O2 -g, as Debian builds its own packages; CPack strips the
# installed binaries), at the same depth as build/release, so the compiler cache serves the objects
# that build already made.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_SANITIZE= -DCMAKE_INSTALL_PREFIX=/usr \
  -DNRX_BUILD_TESTS=OFF -DNRX_BUILD_BENCH=OFF -DNRX_BUILD_TOOLS=ON -DNRX_INSTALL=ON >/dev/null
mkdir -p "$build"
cmake --build "$build" -j "$jobs" >"$build/check-packages-build.log" ||
  { tail -n 40 "$build/check-packages-build.log" >&2; exit 1; }
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/packages/*.deb)
if ((${#debs[@]} != 3)); then
  echo "package check: expected 3 packages, made ${#debs[@]}" >&2
  exit 1
fi
for deb in "${debs[@]}"; do
  printf '%s: %s\n' "$(dpkg-deb -f "$deb" Package)" "$(dpkg-deb -f "$deb" Depends)"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A scratch root and a copy of this machine's package database: dpkg installs into the root and
# checks each package's Depends against what the machine has (and what was just installed).
root="$work/root"
admin="$work/dpkg"
mkdir -p "$root" "$admin/updates" "$admin/info" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
dpkg_scratch=(dpkg --instdir="$root" --admindir="$admin" --force-script-chrootless --force-not-root
  --log=/dev/null)
# (The copied database lists no files of the machine's packages; dpkg says so once per package.)
quiet() { "$@" 2> >(grep -v "files list file for package" >&2); }
quiet "${dpkg_scratch[@]}" --no-triggers -i "${debs[@]}" >/dev/null
quiet "${dpkg_scratch[@]}" -s libnrfoundation${major} libnrfoundation-dev nrx | grep -c '^Status: install ok installed' |
  grep -qx 3 || { echo "package check: the packages are not all installed" >&2; exit 1; }

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
libdir="$root/usr/lib/$multiarch"
"$root/usr/bin/nrx" --version
for f in usr/share/man/man1/nrx.1 usr/share/bash-completion/completions/nrx; do
  [[ -s "$root/$f" ]] || { echo "package check: /$f is not installed" >&2; exit 1; }
done
bash -n "$root/usr/share/bash-completion/completions/nrx"

# pkg-config: the installed file must resolve to the installed folders.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[[ "$(pkg-config --variable=includedir NRFoundation)" -ef "$root/usr/include" ]] ||
  { echo "package check: pkg-config includedir is $(pkg-config --variable=includedir NRFoundation)" >&2; exit 1; }
[[ "$(pkg-config --variable=libdir NRFoundation)" -ef "$libdir" ]] ||
  { echo "package check: pkg-config libdir is $(pkg-config --variable=libdir NRFoundation)" >&2; exit 1; }
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror tests/consumer/consumer.cpp -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs NRFoundation)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"

# find_package, and the examples built and run against the installed package.
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer"
cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/examples" -j "$jobs" >/dev/null
LD_LIBRARY_PATH="$libdir" ctest --test-dir "$work/examples" --output-on-failure -j "$jobs" | tail -n 3
echo "package check: the Debian packages of $root_dir installed with dpkg -i, nrx ran, and find_package," \
  "pkg-config and example programs built and ran against them"
