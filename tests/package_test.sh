#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package as a packager would (dpkg-buildpackage in a scratch
# copy of the source, with a sample pair signed by a key the build trusts, and
# without either) and checks it: the programs refuse an unsigned pair;
# lintian (no error, no warning, hardened and stripped), the files, the
# detached debug symbols, the desktop entry, the AppStream metadata, the udev
# rule and its place, the station's unit (its exposure as systemd-analyze
# security rates it) and account; then installs it with dpkg (where the unit
# is verified whole) and purges it again (as root,
# when no updater package is installed already; otherwise into a scratch root
# with dpkg -x), and checks that a bad pair, or an unsigned one in a build
# with a key, stops the build.
#   package_test.sh SOURCE_DIR TEST_TREE
set -euo pipefail
src=$(cd "$1" && pwd)
tree=$(cd "$2" && pwd)
work=$tree/package-test
tool=$tree/updater-bundle
rule_path=/lib/udev/rules.d/70-updater.rules
app_id=org.example.updater
export ASAN_OPTIONS=detect_leaks=0 # the test tree's tool runs under the sanitizers
export DEB_BUILD_OPTIONS="parallel=2"

fail() { echo "package test: $*"; exit 1; }

rm -rf "$work" "$tree/updater.deb" "$tree/updater.deb.part"
mkdir -p "$work/empty" "$work/key"
# Small, so that the systemd guest's downloads of it are short under emulation.
"$tool" sample "$work/pair" 4096 4096 2>/dev/null
cp -r "$work/pair" "$work/bad"
sed -i 's|<vid>[^<]*</vid>||' "$work/bad/Updater.xml"
cp -r "$work/pair" "$work/unsigned"
# The vendor's key and signatures, as README's "Signing updates" makes them.
key=$work/key/vendor.pub
minisign -G -W -p "$key" -s "$work/key/vendor.key" >/dev/null
(cd "$work/pair" && minisign -S -s "$work/key/vendor.key" -m Updater.xml Updater.bin >/dev/null)
key_id=$(sed -n 's/^untrusted comment: minisign public key //p' "$key")

# A scratch copy: the build writes into debian/ and beside the source.
mkdir "$work/updater"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar -c --null --no-recursion --ignore-failed-read -T - 2>/dev/null) | tar -x -C "$work/updater"
else
  tar -C "$src" -c --exclude=./build --exclude='./obj-*' --exclude=./debian/updater \
    --exclude=./debian/.debhelper . | tar -x -C "$work/updater"
fi

# $1: the pair's folder, or empty; $2: the trusted key file, or empty; the
# other arguments go to dpkg-buildpackage.
package() {
  local pair=$1 keys=$2
  shift 2
  rm -f "$work/updater/debian/debhelper-build-stamp" "$work"/*.deb "$work"/*.ddeb
  (cd "$work/updater" &&
    UPDATER_RESOURCES=$pair UPDATER_TRUSTED_KEYS=$keys dpkg-buildpackage -b -us -uc "$@")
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

# Checks the package's files as installed under $1; $2: with a pair (yes/no).
check_files() {
  local root=${1%/} x=${1%/}/usr
  for f in lib/updater/Updater.app/Contents/MacOS/Updater lib/updater/Updater.app/Contents/MacOS/updater-cli \
           bin/updater-bundle bin/updater bin/updater-cli bin/updater-sim \
           share/doc/updater/README.md.gz share/doc/updater/copyright share/doc/updater/changelog.gz; do
    [ -e "$x/$f" ] || fail "missing from the package: /usr/$f"
  done
  [ -d "$x/lib/updater/Updater.app/Contents/Resources" ] || fail "no Resources/ in the package"
  for lang in de fr; do
    [ -s "$x/lib/updater/Updater.app/Contents/Translations/updater_$lang.qm" ] ||
      fail "no updater_$lang.qm beside the program"
  done
  for p in updater updater-cli updater-bundle updater-sim; do
    [ -e "$x/share/man/man1/$p.1.gz" ] || fail "no manual page for $p"
  done
  zcat "$x/share/man/man1/updater.1.gz" | grep -q 'Exit status' || fail "updater(1) says nothing of the exit status"
  for p in updater-cli updater-bundle updater-sim; do
    [ $p = updater-sim ] || [ -e "$x/share/bash-completion/completions/$p" ] ||
      fail "no bash completion for $p"
    for section in EXAMPLES 'EXIT STATUS'; do
      zcat "$x/share/man/man1/$p.1.gz" | grep -q "^\.SH \"\?$section" || fail "$p(1) has no $section"
    done
  done
  zcat "$x/share/man/man1/updater-cli.1.gz" | grep -q '^\.SH "\?JSON OUTPUT' || fail "updater-cli(1) has no JSON fields"
  desktop-file-validate "$x/share/applications/$app_id.desktop" || fail "desktop entry refused"
  desktop-file-validate "$x/share/applications/$app_id.station.desktop" ||
    fail "the station window's desktop entry refused"
  appstreamcli validate --no-net --strict "$x/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "AppStream metadata refused"
  grep -q '<svg' "$x/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "no SVG icon"
  # The station's service: installed, a valid unit, enabled by nobody.
  local unit=$root/lib/systemd/system/updater-station@.service
  [ -f "$unit" ] || fail "no updater-station@.service"
  grep -qx 'ExecStart=/usr/bin/updater-cli update --station --json --log-dir /var/log/updater/%i $UPDATER_ARGS' "$unit" ||
    fail "updater-station@.service does not run the installed updater-cli"
  [ ! -e "$root/etc/systemd/system/multi-user.target.wants/updater-station@.service" ] ||
    fail "updater-station@.service is enabled"
  grep -qx 'User=updater' "$unit" || fail "updater-station@.service runs as root"
  grep -qx 'u updater - "Updater station" /nonexistent' "$x/lib/sysusers.d/updater.conf" ||
    fail "no sysusers.d entry for the station's account updater"
  local rule=$root$rule_path
  if [ "$2" = yes ]; then
    [ -f "$rule" ] || fail "no udev rule at $rule_path"
    [ "$(head -n1 "$rule")" = "# $rule_path" ] || fail "the rule's header does not name where it is installed"
    check_rule "$rule"
    grep -q ', TAG+="uaccess", GROUP="updater", MODE="0660"$' "$rule" ||
      fail "the udev rule does not grant the station's group"
    for f in Updater.bin Updater.xml.minisig Updater.bin.minisig; do
      cmp -s "$work/pair/$f" "$x/lib/updater/Updater.app/Contents/Resources/$f" ||
        fail "$f is not in the bundle"
    done
    grep -qF '<modalias>usb:v1234p5678d*</modalias>' "$x/share/metainfo/$app_id.metainfo.xml" ||
      fail "the AppStream metadata does not name the sample's USB ids"
  else
    [ ! -e "$rule" ] || fail "a udev rule without a pair"
    ! grep -q '<modalias>' "$x/share/metainfo/$app_id.metainfo.xml" || fail "a modalias without a pair"
    [ -z "$(ls -A "$x/lib/updater/Updater.app/Contents/Resources")" ] || fail "Resources/ not empty"
  fi
}

# The packaged programs trust the key: each holds it, and updater-cli and
# updater-bundle refuse the unsigned copy of the pair and take the signed one.
check_signed() {
  local x=$1/usr
  local cli=$x/lib/updater/Updater.app/Contents/MacOS/updater-cli bundle=$x/bin/updater-bundle out
  for program in "$x/lib/updater/Updater.app/Contents/MacOS/Updater" "$cli" "$bundle"; do
    grep -qF "$(sed -n 2p "$key")" "$program" || fail "the key is not compiled into $program"
  done
  local refusal="$work/unsigned/Updater.xml: no signature (no Updater.xml.minisig beside it)"
  local status=0
  out=$("$cli" update --bundle "$work/unsigned" 2>&1) || status=$?
  [ $status = 3 ] || fail "updater-cli: status $status for an unsigned pair"$'\n'"$out"
  grep -qxF "$refusal" <<<"$out" || fail "updater-cli's refusal lacks: $refusal"$'\n'"$out"
  status=0
  out=$("$bundle" check "$work/unsigned") || status=$?
  [ $status = 1 ] || fail "updater-bundle check: status $status for an unsigned pair"$'\n'"$out"
  grep -qxF "$refusal" <<<"$out" || fail "check's refusal lacks: $refusal"$'\n'"$out"
  # Accepted, and then no device is attached: 4.
  status=0
  out=$("$cli" update --bundle "$work/pair" 2>&1) || status=$?
  [ $status = 4 ] || fail "updater-cli: status $status for the signed pair"$'\n'"$out"
  out=$("$bundle" check "$work/pair") || fail "updater-bundle check refuses the signed pair:"$'\n'"$out"
  grep -qxF "$work/pair/Updater.bin: signed by trusted key $key_id" <<<"$out" ||
    fail "check does not name the key:"$'\n'"$out"
}

start=$SECONDS
package "$work/pair" "$key" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "dpkg-buildpackage failed"; }
echo "dpkg-buildpackage: $(sed -n 's/^\[[0-9]*\/\([0-9]*\)\].*/\1/p' "$work/build.log" | sort -n | tail -n 1) build steps, $((SECONDS - start)) s"
deb=$(ls "$work"/updater_*.deb)
dbgsym=$(ls "$work"/updater-dbgsym_*.*deb)
changes=$(ls "$work"/updater_*.changes)
cp "$deb" "$tree/updater.deb.part"

echo "lintian $(basename "$changes"):"
lintian --fail-on error,warning --display-info "$changes" | tee "$work/lintian.log" ||
  fail "lintian reports errors or warnings"
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-pie hardening-no-relro \
           binary-has-unneeded-section unstripped-binary-or-object; do
  ! grep -q " $tag" "$work/lintian.log" || fail "lintian: $tag"
done
dpkg-deb -f "$deb" Depends | grep -q libhidapi-hidraw0 || fail "no dependencies declared"
if dpkg-deb -c "$deb" | grep -E 'updater-demo|/tst_|fuzz_'; then
  fail "the package holds test or demo programs"
fi

# Every program's debug symbols are in the -dbgsym package, by build id.
dpkg-deb -x "$deb" "$work/x"
dpkg-deb -x "$dbgsym" "$work/dbg"
check_files "$work/x" yes
check_signed "$work/x"
echo "signed with key $key_id: an unsigned pair refused, the signed one accepted"

# The station's unit as systemd rates it, said with its figure: at most 1.4,
# the 1.3 systemd 252 gives it and 0.1 for another systemd's weights.
unit=$work/x/lib/systemd/system/updater-station@.service
security=$(systemd-analyze security --offline=true "$unit" 2>&1) ||
  { echo "$security"; fail "systemd-analyze security cannot rate updater-station@.service"; }
exposure=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<<"$security")
[ -n "$exposure" ] || { echo "$security"; fail "systemd-analyze security gave no exposure"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 1.4) }' ||
  { echo "$security"; fail "updater-station@.service is exposed $exposure, more than 1.4"; }
echo "updater-station@.service: exposure $exposure"
# The account is made by the package's postinst, before its rule applies.
grep -q '^ *systemd-sysusers .*updater.conf' <(dpkg-deb -I "$deb" postinst) ||
  fail "the postinst does not make the station's account"
for program in lib/updater/Updater.app/Contents/MacOS/Updater lib/updater/Updater.app/Contents/MacOS/updater-cli \
               bin/updater-bundle bin/updater-sim; do
  id=$(readelf -n "$work/x/usr/$program" | sed -n 's/.*Build ID: *\([0-9a-f]*\)/\1/p')
  [ -n "$id" ] || fail "$program has no build id"
  [ -f "$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "no debug symbols for $program in $(basename "$dbgsym")"
  ! readelf -S "$work/x/usr/$program" | grep -q ' \.symtab' || fail "$program is not stripped"
done

# Installed for real where that leaves the machine as it was; one package
# test at a time on a machine.
status() { dpkg-query -W -f='${db:Status-Status}' updater 2>/dev/null || true; }
if [ "$(id -u)" -eq 0 ]; then
  exec 9>/tmp/updater-package-test.lock
  flock 9
fi
if [ "$(id -u)" -eq 0 ] && [[ $(status) == "" || $(status) == not-installed ]]; then
  trap 'dpkg --purge updater >/dev/null 2>&1 || true' EXIT
  # Another dpkg or apt may hold the lock for a while.
  for _ in $(seq 60); do
    if out=$(dpkg -i "$deb" 2>&1); then break; fi
    grep -q 'lock' <<<"$out" || { echo "$out"; fail "dpkg -i failed"; }
    sleep 5
  done
  [ "$(status)" = installed ] || { echo "$out"; fail "not installed"; }
  echo "installed with dpkg -i"
  check_files / yes
  dpkg -L updater | grep -qx "$rule_path" || fail "dpkg does not list $rule_path"
  [ -x "$(command -v updater)" ] && [ -x "$(command -v updater-cli)" ] || fail "updater is not on the PATH"
  updater-bundle check /usr/lib/updater/Updater.app >/dev/null || fail "the installed bundle is refused"
  [ "$(getent passwd updater | cut -d: -f7)" = /usr/sbin/nologin ] ||
    fail "no account updater without a login: $(getent passwd updater)"
  # Where the unit and its program are installed, systemd can check it whole.
  man=()
  command -v man >/dev/null || man=(--man=no)
  out=$(systemd-analyze verify "${man[@]}" updater-station@line1.service 2>&1) && [ -z "$out" ] ||
    fail "systemd-analyze verify updater-station@line1.service:"$'\n'"$out"
  mapfile -t files < <(dpkg -L updater | while read -r f; do [ -d "$f" ] || echo "$f"; done)
  dpkg --purge updater >/dev/null
  trap - EXIT
  [[ $(status) == "" || $(status) == not-installed ]] || fail "still known to dpkg after the purge: $(status)"
  for f in "${files[@]}"; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left behind by the purge: $f"
  done
  echo "purged"
else
  echo "not root, or an updater package is installed already: checked in a scratch root only"
fi
exec 9>&-

# Without a pair, the same build again (kept: only the install changes).
package "" "" -nc >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "dpkg-buildpackage failed without a pair"; }
rm -rf "$work/x"
dpkg-deb -x "$(ls "$work"/updater_*.deb)" "$work/x"
check_files "$work/x" no
lintian --fail-on error,warning "$(ls "$work"/updater_*.changes)" || fail "lintian reports errors or warnings without a pair"

# A pair the updater refuses stops the build, with check's lines.
if out=$(package "$work/bad" "" -nc 2>&1); then
  fail "the build accepted a pair the updater refuses"
fi
for line in "Error : Can't read vid" "refused: Can't verify meta data, this updater is damage!"; do
  grep -qF "$line" <<<"$out" || fail "the build's refusal lacks: $line"$'\n'"$out"
done
# With a key, so does an unsigned pair.
if out=$(package "$work/unsigned" "$key" -nc 2>&1); then
  fail "the build with a key accepted an unsigned pair"
fi
tr -s ' \n' ' ' <<<"$out" | grep -qF "$work/unsigned/Updater.xml: no signature" ||
  fail "the build's refusal of an unsigned pair does not say why"$'\n'"$out"
# Its reasons are the build's last words, followed only by make's and dpkg's.
last=$(grep -vE '^(make(\[[0-9]+\])?: |dpkg-buildpackage: error:|$)' <<<"$out" | tail -n 1)
[ "$last" = "refused: Can't verify meta data, this updater is damage!" ] ||
  fail "the build's refusal is not its last line: '$last'"$'\n'"$out"
# A folder without the pair stops the configure.
if out=$(package "$work/empty" "" -nc 2>&1); then
  fail "the build accepted a folder without a pair"
fi
# CMake wraps its messages: compare with the line breaks taken out.
tr -s ' \n' ' ' <<<"$out" | grep -qF "holds no Updater.xml" || fail "the configure's refusal does not say why"$'\n'"$out"

# The package with the pair, for the systemd guest (kernel_systemd) to install.
mv "$tree/updater.deb.part" "$tree/updater.deb"
echo "package ok"
