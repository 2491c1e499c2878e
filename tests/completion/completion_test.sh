#!/usr/bin/env bash
# The bash completion, sourced as bash-completion does: options after a
# hyphen, file names for the log, the script and the trace, and nothing
# for a row count or a password.
set -uo pipefail
source "$(dirname "$0")/../../completion/cobjscan.bash"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && touch run1.trc run2.trc old.log "with space.trc"
failed=0

# What completing the last of the words gives, one a line, sorted.
completions() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _cobjscan
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
check() {  # words... -- expected completions, one an argument
  local words=() want=()
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  want=("$@")
  local got expected
  got=$(completions "${words[@]}")
  expected=$(printf '%s\n' "${want[@]}" | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: ${words[*]} gave [$got], expected [$expected]"
    failed=1
  fi
}

check cobjscan - -- -c -l -p -r -s
check cobjscan -l run1.trc -s -- -s
check cobjscan run -- run1.trc run2.trc
check cobjscan -l o -- old.log
check cobjscan -s w -- "with space.trc"
check cobjscan -c "" -- ""
check cobjscan -p Sto -- ""
[ "$(complete -p cobjscan)" = "complete -o bashdefault -o filenames -F _cobjscan cobjscan" ] ||
  { echo "FAIL: not registered for cobjscan: $(complete -p cobjscan)"; failed=1; }
[ "$failed" = 0 ] && echo "completion ok"
exit "$failed"
