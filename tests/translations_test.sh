#!/bin/bash
# SPDX-License-Identifier: MIT
# The catalogues hold every window text the code marks, each translated, and
# no text the code dropped: lupdate over the same folders into a scratch copy
# changes nothing.
#   translations_test.sh LUPDATE SOURCE_DIR FOLDER...
set -eu
lupdate=$1 src=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
cp "$src"/translations/*.ts "$scratch/"
(cd "$src" && "$lupdate" -no-obsolete -locations none "$@" -ts "$scratch"/*.ts >/dev/null)
for ts in "$src"/translations/*.ts; do
  name=$(basename "$ts")
  if ! diff -u "$ts" "$scratch/$name"; then
    echo "FAIL: $name differs from the texts the code marks: run 'ninja update-translations'" \
      "and translate what it adds"
    status=1
  fi
  if grep -n 'type="unfinished"' "$ts"; then
    echo "FAIL: $name has texts without a translation"
    status=1
  fi
done
exit $status
