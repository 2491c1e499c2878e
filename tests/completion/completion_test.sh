#!/usr/bin/env bash
# A shell's completion of cobjscan, as that shell loads and runs it: options
# after a hyphen, file names for the log, the script and the trace, and
# nothing for a row count or a password (PowerShell offers its own file
# names there, which are not checked). bash sources it as bash-completion
# does; zsh completes at a Tab on a pseudo-terminal; fish and PowerShell
# say what they would complete. A shell that is not here skips (77).
#
#   completion_test.sh [bash|zsh|fish|powershell]    (bash when not named)
set -uo pipefail
shell=${1:-bash}
here=$(cd "$(dirname "$0")" && pwd)
completion=$(cd "$here/../../completion" && pwd)
case $shell in
  bash) source "$completion/cobjscan.bash" ;;
  zsh | fish) command -v "$shell" >/dev/null || { echo "skipped: no $shell"; exit 77; } ;;
  powershell) command -v pwsh >/dev/null || { echo "skipped: no pwsh"; exit 77; } ;;
  *) echo "no completion for $shell"; exit 2 ;;
esac
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && touch run1.trc run2.trc old.log "with space.trc"
if [ "$shell" = powershell ]; then
  # A command PowerShell finds, so that its completer is asked.
  mkdir "$folder/bin" && printf '#!/bin/sh\n' > "$folder/bin/cobjscan" && chmod +x "$folder/bin/cobjscan"
  export PATH="$folder/bin:$PATH"
fi
failed=0

# What completing the last of the words gives, one a line, sorted: file
# names as they are, without the quotes or the ./ a shell puts around them.
completions() {
  local line="$*"
  case $shell in
    bash)
      COMP_WORDS=("$@")
      COMP_CWORD=$(($# - 1))
      _cobjscan
      printf '%s\n' "${COMPREPLY[@]}"
      ;;
    zsh) timeout 30 zsh -f "$here/zsh_complete.zsh" "$completion" "$line" ;;
    fish) fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completion/cobjscan.fish" "$line" | cut -f1 ;;
    powershell)
      pwsh -NoProfile -NonInteractive -File "$here/powershell_complete.ps1" "$completion/_cobjscan.ps1" "$line" |
        tr -d '\r' | sed -e "s/^'\(.*\)'\$/\1/" -e 's|^\.[/\\]||'
      ;;
  esac | sort
}
check() {  # words... -- expected completions, one an argument
  local words=() want=()
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  want=("$@")
  local got expected
  got=$(completions "${words[@]}")
  expected=$(printf '%s\n' "${want[@]}" | sed '/^$/d' | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $shell: ${words[*]} gave [$got], expected [$expected]"
    failed=1
  fi
}

check cobjscan - -- -c -l -p -r -s
check cobjscan -l run1.trc -s -- -s
check cobjscan run -- run1.trc run2.trc
check cobjscan -l o -- old.log
check cobjscan -s w -- "with space.trc"
if [ "$shell" != powershell ]; then
  check cobjscan -c "" -- ""
  check cobjscan -p Sto -- ""
fi
if [ "$shell" = bash ]; then
  [ "$(complete -p cobjscan)" = "complete -o bashdefault -o filenames -F _cobjscan cobjscan" ] ||
    { echo "FAIL: not registered for cobjscan: $(complete -p cobjscan)"; failed=1; }
fi
[ "$failed" = 0 ] && echo "$shell completion ok"
exit "$failed"
