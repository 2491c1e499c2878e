#!/usr/bin/env bash
# Runs a program on an emulated x86-64 processor that has AVX but not AVX2
# (a Sandy Bridge), as a user's older machine is: an AVX2 instruction there
# is an illegal one. Skipped (77) without qemu-x86_64 (Debian's qemu-user).
# Usage: without_avx2.sh PROGRAM [ARGUMENT...]
set -euo pipefail
if ! command -v qemu-x86_64 >/dev/null; then
  echo "needs qemu-x86_64 (qemu-user)"
  exit 77
fi
exec qemu-x86_64 -cpu SandyBridge "$@"
