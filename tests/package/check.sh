#!/usr/bin/env bash
# Makes the Linux and the Windows package with cpack into one folder,
# unpacks each into a folder of its own, and checks what a user gets: the
# binary runs from there on the example trace (the exe under Wine) and
# prints the README's log, it is stripped, the Linux one is statically
# linked, the exe carries its manifest; beside it a README for its user
# (its first command runs as written, every path it names is in the
# package, it names the version and every environment variable the man
# page lists, and where the licence notice goes), the CHANGELOG, the man
# page (in the zip spelled for PowerShell and cmd) and the completions of
# the platform's shells; SHA256SUMS beside the packages checks both; a
# packager's build is the program alone. Needs the default and windows
# builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The log lines the README shows for the example trace.
expected=$(sed -n '/^The first command prints:/,/^## Usage/p' README.md | grep '^DSN=')

check_log() {  # what the program printed, with its line ends
  local got
  got=$(printf '%s' "$1" | tr -d '\r' | grep '^DSN=')
  [ "$got" = "$expected" ] || fail "$2: the log differs from the README's"
}

version=$(sed -n 's/^project(cobjscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The CHANGELOG's newest release is this version, dated.
newest=$(grep -m1 -E '^## [0-9]' CHANGELOG.md)
echo "$newest" | grep -qxE "## $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)" ||
  fail "CHANGELOG.md: its newest release is \"$newest\", not $version with its date"
# The environment variables the man page lists.
variables=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' docs/cobjscan.1 | sed -n 's/^\.B \(COBJSCAN_[A-Z_]*\)$/\1/p')
[ -n "$variables" ] || fail "no environment variable found in the man page"
check_readme() {  # README, package: what a user of the binary reads first
  grep -q "^cobjscan $version for " "$1" || fail "$2: its README names another version than $version"
  if grep -qE '^#|cmake |ctest ' "$1"; then fail "$2: its README is the source's"; fi
  for variable in $variables; do
    grep -q "^  $variable " "$1" || fail "$2: its README does not name $variable"
  done
  grep -q "^Licence" "$1" || fail "$2: its README has no place for the licence notice"
}

dist=$work/dist
(cd build/default && cpack -B "$dist" >/dev/null)
(cd build/windows && cpack -B "$dist" >/dev/null)
linux=$(cd "$dist" && ls cobjscan-*-linux-*.tar.gz)
windows=$(cd "$dist" && ls cobjscan-*-windows-*.zip)
[ "$linux" = "cobjscan-$version-linux-x86_64.tar.gz" ] || fail "$linux: not named for version $version"
[ "$windows" = "cobjscan-$version-windows-x64.zip" ] || fail "$windows: not named for version $version"
# One line each, as sha256sum writes them, that sha256sum checks.
[ "$(cut -c67- "$dist/SHA256SUMS" 2>/dev/null)" = "$(printf '%s\n' "$linux" "$windows")" ] ||
  fail "SHA256SUMS does not list both packages: $(cat "$dist/SHA256SUMS" 2>/dev/null)"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check the packages"

mkdir "$work/linux"
tar xzf "$dist/$linux" -C "$work/linux"
root=$(echo "$work"/linux/*)
binary=$root/bin/cobjscan
readme=$root/share/doc/cobjscan/README
if [ -f "$readme" ]; then
  check_readme "$readme" "$linux"
  # Every path in the package it names, and its first command as written.
  for named in $(grep -oE '\b(bin|share)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$readme" | sort -u); do
    [ -e "$root/$named" ] || fail "$linux: its README names $named, which it does not hold"
  done
  first=$(grep -m1 '^  bin/cobjscan ' "$readme" || true)
  [ -n "$first" ] || fail "$linux: its README gives no first command"
  [ -z "$first" ] || check_log "$(cd "$root" && bash -c "$first")" "$linux: the README's first command"
else
  fail "$linux: no README"
fi
cmp -s "$root/share/doc/cobjscan/CHANGELOG.md" CHANGELOG.md || fail "$linux: no CHANGELOG"
[ -f "$root/share/man/man1/cobjscan.1" ] || fail "$linux: no man page"
cmp -s "$root/share/bash-completion/completions/cobjscan" completion/cobjscan.bash || fail "$linux: no bash completion"
cmp -s "$root/share/zsh/site-functions/_cobjscan" completion/_cobjscan || fail "$linux: no zsh completion"
cmp -s "$root/share/fish/vendor_completions.d/cobjscan.fish" completion/cobjscan.fish || fail "$linux: no fish completion"
cmp -s "$root/share/doc/cobjscan/examples/session.trc" examples/session.trc || fail "$linux: no example trace"
file "$binary" | grep -q 'statically linked' || fail "$linux: cobjscan is not statically linked"
file "$binary" | grep -q ', stripped' || fail "$linux: cobjscan is not stripped"
if objdump -T "$binary" 2>/dev/null | grep -q 'GLIBC_'; then fail "$linux: cobjscan asks for a glibc version"; fi
strings "$binary" | grep -x "cobjscan version $version" >/dev/null || fail "$linux: cobjscan holds no version string $version"
cp examples/session.trc "$work/linux/"
check_log "$(cd "$work/linux" && "$binary" -l -s session.trc)" "$linux"
[ -s "$work/linux/session.dump.xml" ] || fail "$linux: no script written"

mkdir "$work/windows"
(cd "$work/windows" && unzip -q "$dist/$windows")
exe=$(find "$work/windows" -name cobjscan.exe)
folder=$(dirname "$exe")
# What a Windows user reads: text in CR LF, the manual in a browser.
crlf_only() { [ -s "$1" ] && ! grep -qv $'\r$' "$1"; }
crlf_only "$folder/README.txt" || fail "$windows: no README.txt in CR LF beside cobjscan.exe"
check_readme "$folder/README.txt" "$windows"
crlf_only "$folder/CHANGELOG.txt" && [ "$(tr -d '\r' < "$folder/CHANGELOG.txt")" = "$(cat CHANGELOG.md)" ] ||
  fail "$windows: no CHANGELOG.txt in CR LF beside cobjscan.exe"
crlf_only "$folder/cobjscan.txt" && grep -q "SEE ALSO" "$folder/cobjscan.txt" && ! grep -q $'\b' "$folder/cobjscan.txt" ||
  fail "$windows: no plain-text manual in CR LF beside cobjscan.exe"
grep -q "<html" "$folder/cobjscan.html" && grep -q "SEE_ALSO" "$folder/cobjscan.html" ||
  fail "$windows: no HTML manual beside cobjscan.exe"
# The Windows manual spells its examples for PowerShell and cmd; the man
# page for a POSIX shell.
for manual in "$folder/cobjscan.txt" "$folder/cobjscan.html"; do
  grep -qE 'PS(>|&gt;) cobjscan -l session.trc' "$manual" && grep -q 'set COBJSCAN_THREADS=2' "$manual" ||
    fail "$windows: $(basename "$manual") has no PowerShell and cmd examples"
  if grep -qE 'zcat|chmod|<\(|&lt;\(' "$manual"; then fail "$windows: $(basename "$manual") has POSIX examples"; fi
done
page=$(mandoc -Tascii "$root/share/man/man1/cobjscan.1" | sed 's/.\x08//g')
grep -q '\$ cobjscan -l session.trc' <<<"$page" && ! grep -q 'PS> ' <<<"$page" ||
  fail "$linux: the man page's examples are not a POSIX shell's"
cmp -s "$folder/session.trc" examples/session.trc || fail "$windows: no example trace beside cobjscan.exe"
cmp -s "$folder/_cobjscan.ps1" completion/_cobjscan.ps1 || fail "$windows: no PowerShell completion beside cobjscan.exe"
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then fail "$windows: cobjscan.exe is not stripped"; fi
python3 tests/e2e/windows_manifest_test.py "$exe" >/dev/null || fail "$windows: cobjscan.exe lacks its manifest"
check_log "$(cd "$folder" && WINEPREFIX="$repo/build/windows/wineprefix" WINEDEBUG=-all wine cobjscan.exe -l -s session.trc)" "$windows"
[ -s "$folder/session.dump.xml" ] || fail "$windows: no script written"

# A packager's build, without the tests, is the program alone.
packager=$work/packager-build
cmake -S . -B "$packager" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
extra=$(ninja -C "$packager" -t targets all | grep -oE '^(bench|tests)/[^:]*' | sort -u || true)
[ -z "$extra" ] || fail "-DBUILD_TESTING=OFF builds more than the program: $(echo $extra)"

echo "linux: $linux, $(stat -c %s "$binary") bytes; windows: $windows, $(stat -c %s "$exe") bytes"
[ "$failed" = 0 ] && echo "packages ok"
exit "$failed"
