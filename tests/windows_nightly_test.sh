#!/usr/bin/env bash
# vordale-nightly.exe under wine, on copies of the sample board:
#   windows_nightly_test.sh WINE WINDOWS_BUILD SFUSERS.DAT BOARD_SOURCE_DIR
# A night (the backup, the log's head and status lines, ERRORLEVEL 0), a second
# night in the same second (the next name), the preview's gate (76, nothing copied
# or run), a backup name that a folder holds (passed over), and a log that is no
# file (73). WINEPREFIX and WINEDEBUG as the caller set them.
set -uo pipefail
wine=$1 win_build=$2 sample_users=$3 board_source=$4
work=$(mktemp -d /tmp/vordale-wine-nightly.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$win_build/vordale.exe" "$win_build/vordale-nightly.exe" "$work/"
board=$work/board
passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
new_board() {
  rm -rf "$board"
  mkdir "$board"
  cp "$board_source/VORDALE.CFG" "$board_source/EXEMPT.TXT" "$sample_users" "$board/"
  cp "$board/SFUSERS.DAT" "$work/original"
}
nightly() { # nightly ARGS...: the ERRORLEVEL
  local status=0
  (cd "$work" && timeout 300 "$wine" ./vordale-nightly.exe "$@" </dev/null \
    >"$work/stdout" 2>"$work/stderr") || status=$?
  echo "$status"
}
backups() { find "$board" -maxdepth 1 -type f -name 'SFUSERS.DAT.[0-9]*' | sort; }
windows_board="Z:${board//\//\\}"

new_board
check "a night: ERRORLEVEL 0" [ "$(nightly "$windows_board" 20 30 15 5)" = 0 ]
check "a night: one backup" [ "$(backups | grep -c .)" = 1 ]
check "a night: the backup holds the user file" cmp -s "$work/original" "$(backups | head -n 1)"
check "a night: the head line" grep -aq $'^=== .* vordale 20 30 15 5\r$' "$board/vordale.log"
check "a night: the status line" grep -aq $'^=== .* status 0\r$' "$board/vordale.log"
check "a night: the run wrote the bulletin" [ -f "$board/VORDALE.BBS" ]

new_board
check "swapped numbers: ERRORLEVEL 76" [ "$(nightly "$windows_board" 20 15 30 5)" = 76 ]
check "swapped numbers: nothing run" cmp -s "$work/original" "$board/SFUSERS.DAT"
check "swapped numbers: no backup" [ -z "$(backups)" ]
check "swapped numbers: the warning logged" grep -aq '^ DRY RUN: WARNING: the good level' "$board/vordale.log"
check "swapped numbers: told on standard error" grep -q 'status 76' "$work/stderr"

new_board
# This second's and the next two minutes' first names held by folders (wine may take
# seconds to start the night).
now=$(date +%s)
for s in $(seq 0 120); do mkdir "$board/SFUSERS.DAT.$(date -d "@$((now + s))" +%Y%m%d-%H%M%S)"; done
check "backup names held by folders: ERRORLEVEL 0" [ "$(nightly "$windows_board" 20 30 15 5)" = 0 ]
made=$(backups | head -n 1)
check "backup names held by folders: the next name" bash -c "case '$made' in *-2) exit 0;; esac; exit 1"
check "backup names held by folders: it holds the user file" cmp -s "$work/original" "$made"

new_board
mkdir "$board/vordale.log"
check "a log that is a folder: ERRORLEVEL 73" [ "$(nightly "$windows_board" 20 30 15 5)" = 73 ]
check "a log that is a folder: nothing run" cmp -s "$work/original" "$board/SFUSERS.DAT"
check "a log that is a folder: no backup" [ -z "$(backups)" ]

echo "vordale-nightly.exe under wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
