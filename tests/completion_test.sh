#!/bin/bash
# SPDX-License-Identifier: MIT
# The bash completions of updater-cli and updater-bundle: what they offer at
# each place, and that they offer every option the programs' --help lists.
# bash-completion's helpers are stood in for: only our scripts are tested.
#   completion_test.sh SOURCE_DIR UPDATER_CLI UPDATER_BUNDLE
set -u
src=$1 cli=$2 bundle=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

_init_completion() {
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} split=false
}
_filedir() { COMPREPLY=("<files${1:+ $1}>"); }
compopt() { :; }
complete() { :; }
. "$src/packaging/completion/updater-cli"
. "$src/packaging/completion/updater-bundle"

# offers FUNCTION "WORDS..." EXPECTED: completes the last word.
offers() {
    local function=$1 expected=$3
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local got="${COMPREPLY[*]}"
    [ "$got" = "$expected" ] || fail "'$2': '$got', expected '$expected'"
}

offers _updater_cli "updater-cli " "list version update history"
offers _updater_cli "updater-cli history --result f" "failed"
offers _updater_cli "updater-cli history --history " "<files>"
offers _updater_cli "updater-cli up" "update"
offers _updater_cli "updater-cli update " ""
offers _updater_cli "updater-cli --all u" "update"
offers _updater_cli "updater-cli update --lo" "--log-dir"
offers _updater_cli "updater-cli update --log-dir " "<files -d>"
offers _updater_cli "updater-cli update --capture " "<files -d>"
offers _updater_cli "updater-cli --bundle " "<files -d>"
offers _updater_cli "updater-cli update --serial " ""
offers _updater_cli "updater-cli update --wait " ""
offers _updater_bundle "updater-bundle " "check stamp udev-rule sample"
offers _updater_bundle "updater-bundle ch" "check"
offers _updater_bundle "updater-bundle check " "<files -d>"
offers _updater_bundle "updater-bundle stamp a.xml " "<files>"
offers _updater_bundle "updater-bundle udev-rule --installed-as " "<files>"
offers _updater_bundle "updater-bundle udev-rule --group roo" "root"

# Every option --help lists is offered after "--".
export ASAN_OPTIONS=detect_leaks=0
for pair in "_updater_cli:$cli" "_updater_bundle:$bundle"; do
    function=${pair%%:*} program=${pair#*:}
    read -ra COMP_WORDS <<<"$(basename "$program") --"
    COMP_CWORD=1 COMPREPLY=()
    "$function"
    for option in $("$program" --help | grep -oE -- '(^| )--[a-z][a-z-]*' | sort -u); do
        [ "$option" = --help-all ] && continue
        [[ " ${COMPREPLY[*]} " == *" $option "* ]] || fail "$function does not offer $option"
    done
done

[ $failures -eq 0 ] && echo "completion: all offered"
exit $((failures > 0))
