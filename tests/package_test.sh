#!/usr/bin/env bash
# Builds the Debian package from the build tree given and checks what it holds.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$build"
cpack -G DEB -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/lib/updater/Updater.app/Contents/MacOS/Updater \
         ./usr/lib/updater/Updater.app/Contents/MacOS/updater-cli ./usr/bin/updater-cli \
         ./usr/lib/updater/Updater.app/Contents/Resources/ \
         ./usr/bin/updater-bundle ./usr/bin/updater; do
  grep -q " $f" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
if grep -q 'updater-demo\|tst_' <<<"$contents"; then
  echo "the package holds test or demo programs"; exit 1
fi
dpkg-deb -f "$deb" Depends | grep -q libhidapi-hidraw0 || { echo "no dependencies declared"; exit 1; }
echo "package ok: $(basename "$deb")"
