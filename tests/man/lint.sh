#!/usr/bin/env bash
# Checks the man page as mandoc and groff read it, and its Windows manual
# (the register windows set to 1): no warning from either,
# a date in the .TH line that parses and the project's version there,
# lines of at most 80 bytes, and no space before punctuation in its text.
set -euo pipefail
cd "$(dirname "$0")/../.."
page=docs/cobjscan.1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The page as man shows it, and as the Windows manual is rendered from it.
# Named as a page of section 1: mandoc takes a name's last extension for its
# section, and a bare mktemp name may end in ".4...".
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
windows=$folder/cobjscan.1
sed 's/^\.nr windows 0$/.nr windows 1/' "$page" > "$windows"
cmp -s "$page" "$windows" && fail "no line '.nr windows 0' to set for the Windows manual"
for manual in "$page" "$windows"; do
  lint=$(mandoc -Tlint "$manual" 2>&1 || true)
  [ -z "$lint" ] || fail "mandoc -Tlint: $lint"
  warnings=$(groff -man -ww -z "$manual" 2>&1 || true)
  [ -z "$warnings" ] || fail "groff -ww: $warnings"
done
# The .TH line's words as roff takes them: name, section, date, source.
th=$(grep -m1 '^\.TH ' "$page")
words() { python3 -c 'import shlex, sys; print("\n".join(shlex.split(sys.argv[1])))' "$th"; }
date=$(words | sed -n 4p)
[ -n "$date" ] && date -d "$date" >/dev/null 2>&1 || fail ".TH date does not parse: '$date'"
version=$(sed -n 's/^project(cobjscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(words | sed -n 5p)" = "cobjscan $version" ] || fail ".TH names another version than the project's $version: $th"
long=$(awk 'length($0) > 80 { print FILENAME ":" NR }' "$page")
[ -z "$long" ] || fail "lines over 80 bytes: $long"
# Text lines (not requests, not examples shown as they are typed) with a
# space before , . ; : or ).
spaced=$(awk '/^\.EX/ { shown = 1 } /^\.EE/ { shown = 0 }
  !shown && !/^\./ && / [,.;:)]( |$)/ { print NR ": " $0 }' "$page")
[ -z "$spaced" ] || fail "space before punctuation: $spaced"
[ "$failed" = 0 ] && echo "man page ok"
exit "$failed"
