#!/usr/bin/env bash
# Runs a Qt Test program of the Windows build under wine, headless: the offscreen platform
# given as an argument, the log written to a file and printed. Exits with the program's status.
# Usage: run_under_wine.sh PROGRAM.exe
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/common.sh
. "$(dirname "$0")/../../scripts/common.sh"
log=$(mktemp --suffix=.txt)
trap 'rm -f "$log"' EXIT
"$tavrelon_root/scripts/wine-run" "$1" -platform offscreen -o "$(windows_path "$log"),txt"
status=$?
cat "$log"
exit $status
