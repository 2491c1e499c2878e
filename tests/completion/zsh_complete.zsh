# Completes LINE as an interactive zsh does at a Tab, with FOLDER first on
# its fpath, and prints every match the completion offers, one a line: a
# zsh on a pseudo-terminal, whose compadd prints the matches it is given
# once zsh's own matching has taken those that fit what was typed.
#
#   zsh -f zsh_complete.zsh FOLDER LINE
zmodload zsh/zpty || exit 77
export COMPLETION_FOLDER=$1
zpty shell zsh -f -i
setup=$(mktemp)
trap 'rm -f $setup' EXIT
cat > $setup <<'SETUP'
PROMPT=
unsetopt prompt_sp
unset zle_bracketed_paste
fpath=($COMPLETION_FOLDER $fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^I' complete-word
# A line of "<>" before the matches, and after them, then the shell ends.
markLine() { print -r -- '<>' }
compprefuncs=(markLine)
comppostfuncs=(markLine exit)
compadd() {
  # A call that only asks for matches is zsh's own.
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "$@"
  (( $#hits )) && print -rl -- "match:"${^hits[@]}
}
print -r -- ready
SETUP
zpty -w shell "source ${(q)setup}"
zpty -r -m shell output '*ready*' || exit 1
zpty -w -n shell "$2"$'\t'
zpty -r -m shell output '*<>*<>*' || exit 1
zpty -d shell
# The lines between the two marks that name a match.
output=${${output#*<>}%<>*}
for line in ${(f)output}; do
  line=${line//$'\r'/}
  [[ $line == match:* ]] && print -r -- ${(Q)line#match:}
done
exit 0
