#!/usr/bin/env bash
# Makes the Linux and the Windows package with cpack, unpacks each into a
# folder of its own, and checks what a user gets: the binary runs from
# there on the example trace (the exe under Wine) and prints the README's
# log, it is stripped, the Linux one is statically linked, and the README
# and the man page are beside it; a packager's build is the program alone.
# Needs the default and windows builds.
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

(cd build/default && cpack >/dev/null)
linux=$(ls build/default/cobjscan-*-linux-*.tar.gz)
mkdir "$work/linux"
tar xzf "$linux" -C "$work/linux"
root=$(echo "$work"/linux/*)
binary=$root/bin/cobjscan
[ -f "$root/share/doc/cobjscan/README.md" ] || fail "$linux: no README"
[ -f "$root/share/man/man1/cobjscan.1" ] || fail "$linux: no man page"
[ -f "$root/share/bash-completion/completions/cobjscan" ] || fail "$linux: no bash completion"
cmp -s "$root/share/doc/cobjscan/examples/session.trc" examples/session.trc || fail "$linux: no example trace"
file "$binary" | grep -q 'statically linked' || fail "$linux: cobjscan is not statically linked"
file "$binary" | grep -q ', stripped' || fail "$linux: cobjscan is not stripped"
if objdump -T "$binary" 2>/dev/null | grep -q 'GLIBC_'; then fail "$linux: cobjscan asks for a glibc version"; fi
version=$(sed -n 's/^project(cobjscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
strings "$binary" | grep -x "cobjscan version $version" >/dev/null || fail "$linux: cobjscan holds no version string $version"
cp examples/session.trc "$work/linux/"
check_log "$(cd "$work/linux" && "$binary" -l -s session.trc)" "$linux"
[ -s "$work/linux/session.dump.xml" ] || fail "$linux: no script written"

(cd build/windows && cpack >/dev/null)
windows=$(ls build/windows/cobjscan-*-windows-*.zip)
mkdir "$work/windows"
(cd "$work/windows" && unzip -q "$repo/$windows")
exe=$(find "$work/windows" -name cobjscan.exe)
folder=$(dirname "$exe")
# What a Windows user reads: text in CR LF, the manual in a browser.
crlf_only() { [ -s "$1" ] && ! grep -qv $'\r$' "$1"; }
crlf_only "$folder/README.txt" || fail "$windows: no README.txt in CR LF beside cobjscan.exe"
grep -q "cobjscan $(sed -n 's/^project(cobjscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) for Windows" "$folder/README.txt" ||
  fail "$windows: README.txt names another version"
crlf_only "$folder/cobjscan.txt" && grep -q "SEE ALSO" "$folder/cobjscan.txt" && ! grep -q $'\b' "$folder/cobjscan.txt" ||
  fail "$windows: no plain-text manual in CR LF beside cobjscan.exe"
grep -q "<html" "$folder/cobjscan.html" && grep -q "SEE_ALSO" "$folder/cobjscan.html" ||
  fail "$windows: no HTML manual beside cobjscan.exe"
cmp -s "$folder/session.trc" examples/session.trc || fail "$windows: no example trace beside cobjscan.exe"
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then fail "$windows: cobjscan.exe is not stripped"; fi
check_log "$(cd "$folder" && WINEPREFIX="$repo/build/windows/wineprefix" WINEDEBUG=-all wine cobjscan.exe -l -s session.trc)" "$windows"
[ -s "$folder/session.dump.xml" ] || fail "$windows: no script written"

# A packager's build, without the tests, is the program alone.
packager=$work/packager-build
cmake -S . -B "$packager" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
extra=$(ninja -C "$packager" -t targets all | grep -oE '^(bench|tests)/[^:]*' | sort -u || true)
[ -z "$extra" ] || fail "-DBUILD_TESTING=OFF builds more than the program: $(echo $extra)"

echo "linux: $(basename "$linux"), $(stat -c %s "$binary") bytes; windows: $(basename "$windows"), $(stat -c %s "$exe") bytes"
[ "$failed" = 0 ] && echo "packages ok"
exit "$failed"
