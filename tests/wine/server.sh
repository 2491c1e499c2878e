#!/usr/bin/env bash
# Keeps one Wine server up for a whole test run (start), and ends it (stop).
# A server Wine starts on its own exits as its last client does (Debian's
# wineserver says -p0); a test that connects while it exits fails with
# "wine client error:0: recvmsg: Connection reset by peer". The caller sets
# WINEPREFIX.
# Usage: server.sh WINE WINESERVER start|stop
set -euo pipefail
wine=$1 wineserver=$2
case $3 in
  start)
    # A server left by a run that was stopped goes first: a second one
    # refuses to start beside it.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    # The server, and the services the first program under it starts,
    # outlive this script: they must hold none of the test runner's pipes,
    # or the runner waits on them for ever. So the server starts with no
    # descriptor of ours, and wineboot starts the services with a log file
    # as their output.
    for fd in /proc/$$/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ]; then exec {fd}>&- 2>/dev/null || true; fi
    done
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p </dev/null >/dev/null 2>&1
    log=$WINEPREFIX/wineboot.log
    if ! "$wine" wineboot --init </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    "$wineserver" -k
    "$wineserver" -w
    ;;
  *)
    echo "usage: $0 WINE WINESERVER start|stop" >&2
    exit 2
    ;;
esac
