#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the product as a packager would (Release, prefix /usr) in a tree of
# its own under the test tree, and checks the Debian package: its files,
# lintian (no error, no warning), the desktop entry, the AppStream metadata,
# the udev rule, `cmake --install`, and the build's refusal of a bad pair.
#   package_test.sh SOURCE_DIR TEST_TREE
set -euo pipefail
src=$1
tree=$2
work=$tree/package-test
tool=$tree/updater-bundle
export ASAN_OPTIONS=detect_leaks=0 # the test tree's tool runs under the sanitizers

fail() { echo "package test: $*"; exit 1; }

rm -rf "$work/pair" "$work/bad" "$work/empty" "$work/out" "$work/root"
mkdir -p "$work/out" "$work/empty"
"$tool" sample "$work/pair" 2>/dev/null
cp -r "$work/pair" "$work/bad"
sed -i 's|<vid>[^<]*</vid>||' "$work/bad/Updater.xml"

configure() {
  cmake -S "$src" -B "$work/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DUPDATER_TESTS=OFF -DUPDATER_RESOURCES="$1" >/dev/null
}

# Every line of a udev rules file is a comment, empty, or KEY op "value" pairs.
check_rule() {
  local line pair
  while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    while IFS= read -r pair; do
      [[ $pair =~ ^[A-Z]+(\{[A-Za-z0-9_]+\})?(==|!=|\+=|-=|:=|=)\"[^\"]*\"$ ]] ||
        fail "not a udev rule line in $1: $line"
    done < <(sed 's/, /\n/g' <<<"$line")
  done <"$1"
}

# Packages the tree and checks the package; $1: with a pair (yes/no).
check_package() {
  rm -rf "$work/out"/* "$work/x"
  (cd "$work/tree" && cpack -G DEB -B "$work/out" >/dev/null)
  local deb
  deb=$(ls "$work"/out/*.deb)
  echo "lintian $(basename "$deb") (pair: $1):"
  lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
  dpkg-deb -x "$deb" "$work/x"
  local x=$work/x/usr
  for f in lib/updater/Updater.app/Contents/MacOS/Updater lib/updater/Updater.app/Contents/MacOS/updater-cli \
           bin/updater-bundle bin/updater bin/updater-cli \
           share/doc/updater/README.md share/doc/updater/copyright share/doc/updater/changelog.gz; do
    [ -e "$x/$f" ] || fail "missing from the package: /usr/$f"
  done
  [ -d "$x/lib/updater/Updater.app/Contents/Resources" ] || fail "no Resources/ in the package"
  for p in "$x"/bin/*; do
    [ -e "$x/share/man/man1/$(basename "$p").1.gz" ] || fail "no manual page for $(basename "$p")"
  done
  if find "$x" -name 'updater-demo' -o -name 'updater-sim' -o -name 'tst_*' | grep -q .; then
    fail "the package holds test or demo programs"
  fi
  dpkg-deb -f "$deb" Depends | grep -q libhidapi-hidraw0 || fail "no dependencies declared"
  desktop-file-validate "$x"/share/applications/*.desktop || fail "desktop entry refused"
  appstreamcli validate --no-net --strict "$x"/share/metainfo/*.metainfo.xml >/dev/null ||
    fail "AppStream metadata refused"
  grep -q '<svg' "$x"/share/icons/hicolor/scalable/apps/*.svg || fail "no SVG icon"
  local rule=$x/lib/udev/rules.d/70-updater.rules
  if [ "$1" = yes ]; then
    [ -f "$rule" ] || fail "no udev rule in the package"
    [ "$(head -n1 "$rule")" = "# /usr/lib/udev/rules.d/70-updater.rules" ] ||
      fail "the rule's header does not name where it is installed"
    check_rule "$rule"
    cmp -s "$work/pair/Updater.bin" "$x/lib/updater/Updater.app/Contents/Resources/Updater.bin" ||
      fail "the pair is not in the bundle"
  else
    [ ! -e "$rule" ] || fail "a udev rule without a pair"
    [ -z "$(ls -A "$x/lib/updater/Updater.app/Contents/Resources")" ] || fail "Resources/ not empty"
  fi
}

configure "$work/pair"
cmake --build "$work/tree" >/dev/null
check_package yes

DESTDIR=$work/root cmake --install "$work/tree" >/dev/null
for f in share/applications/org.example.updater.desktop share/metainfo/org.example.updater.metainfo.xml \
         share/icons/hicolor/scalable/apps/org.example.updater.svg share/man/man1/updater.1.gz \
         lib/udev/rules.d/70-updater.rules; do
  [ -e "$work/root/usr/$f" ] || fail "cmake --install did not install /usr/$f"
done

configure ""
cmake --build "$work/tree" >/dev/null
check_package no

# A pair the updater refuses stops the build, with check's lines.
configure "$work/bad"
if out=$(cmake --build "$work/tree" 2>&1); then
  fail "the build accepted a pair the updater refuses"
fi
for line in "Error : Can't read vid" "refused: Can't verify meta data, this updater is damage!"; do
  grep -qF "$line" <<<"$out" || fail "the build's refusal lacks: $line"$'\n'"$out"
done
# A folder without the pair stops the configure.
if out=$(configure "$work/empty" 2>&1); then
  fail "the configure accepted a folder without a pair"
fi
# CMake wraps its messages: compare with the line breaks taken out.
tr -s ' \n' ' ' <<<"$out" | grep -qF "holds no Updater.xml" || fail "the configure's refusal does not say why"$'\n'"$out"
configure "$work/pair" # leave the tree buildable

echo "package ok"
