#!/usr/bin/env bash
# Fails, naming each file and showing how it should read, when a C++ file of
# the tree does not follow .clang-format. One formatter for everyone: the
# output of another clang-format version differs in places, so it is
# clang-format 14 (Debian 12's clang-format-14), or CLANG_FORMAT naming it.
# On the whole tree it fails too when a CMake source list, one file a line,
# is not sorted: a list kept sorted takes additions from two branches
# without a conflict.
#
#   tests/format/check.sh [FILE...]    the files named, or the whole tree
#
# To format the files: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/../.."

formatter="${CLANG_FORMAT:-clang-format-14}"
if ! version=$("$formatter" --version 2>/dev/null); then
  echo "No $formatter: install clang-format-14, or name it in CLANG_FORMAT." >&2
  exit 2
fi
if [[ "$version" != *"clang-format version 14."* ]]; then
  echo "$formatter is not clang-format 14: $version" >&2
  exit 2
fi

unformatted=0
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  while IFS= read -r cmake_file; do
    if ! LC_ALL=C awk -v file="$cmake_file" '
        /^ *(add_library|add_executable)\([^)]*$/ { listing = 1; previous = ""; next }
        listing && /^ *\)/ { listing = 0; next }
        listing {
          if (previous != "" && $1 < previous) { printf "%s:%d: %s belongs before %s\n", file, NR, $1, previous; bad = 1 }
          previous = $1
        }
        END { exit bad }' "$cmake_file"; then
      echo "A source list of $cmake_file is not sorted." >&2
      unformatted=$((unformatted + 1))
    fi
  done < <(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt')
fi
for file in "${files[@]}"; do
  if ! "$formatter" --style=file "$file" | diff -u --label "$file" --label "$file, formatted" "$file" -; then
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "Not formatted: $unformatted files." >&2
  exit 1
fi
echo "Formatted as .clang-format says: ${#files[@]} files."
