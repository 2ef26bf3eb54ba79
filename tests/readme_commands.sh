#!/usr/bin/env bash
# Runs the commands of README.md as written, the way a new sysop would follow it on a
# fresh Debian machine, as root: each block marked `<!-- run: NAME -->` is taken from
# the README itself and run, and what it promises is checked. The one word replaced
# is the board's directory, /srv/bbs, by a copy of the sample board. The first block
# (scripts/demo, scripts/test) is run or checked too. Real installs happen here
# (/usr/local, the Debian package) and are removed again by the README's own commands.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "README check failed: $*" >&2
  exit 1
}

# The lines of the fenced block after `<!-- run: NAME -->`, without their indent.
block() {
  awk -v name="$1" '
    $0 ~ "<!-- run: " name " -->" { want = 1; next }
    want && /^ *```/ { if (inside) exit; inside = 1; match($0, /^ */); indent = RLENGTH; next }
    want && inside { print substr($0, indent + 1) }
  ' "$repo/README.md"
}

# The board's directory replaced by the test's board.
on_board() { sed "s#/srv/bbs#$board#g"; }

run_block() {
  local name=$1 text
  text=$(block "$name")
  [ -n "$text" ] || fail "no block '$name' in README.md"
  echo "--- README: $name"
  printf '%s\n' "$text" | on_board | sed 's/^/    /'
  printf '%s\n' "$text" | on_board | bash -euo pipefail
}

work=$(mktemp -d /tmp/vordale-readme.XXXXXX)
board=$work/srv-bbs
new_board() {
  rm -rf "$board"
  mkdir -p "$board"
  cp examples/board/VORDALE.CFG examples/board/EXEMPT.TXT build/examples/board/SFUSERS.DAT "$board/"
}
clean_up() {
  local status=$?
  set +e
  rm -rf "$work" /opt/vordale /tmp/stage
  if dpkg -s vordale >/dev/null 2>&1; then dpkg -r vordale >/dev/null; fi
  exit "$status"
}
trap clean_up EXIT

# The first block: two commands, the second what CI runs.
first=$(awk '/^```/ { if (inside) exit; inside = 1; next } inside' README.md)
[ "$(printf '%s\n' "$first" | awk '{ print $1, $2 }')" = "$(printf 'bash scripts/demo\nbash scripts/test')" ] ||
  fail "README.md does not start with scripts/demo and scripts/test"
grep -q '^bash scripts/test$' .ci/run || fail ".ci/run does not call the README's test command"
echo "--- README: bash scripts/demo"
bash scripts/demo >"$work/demo.out" 2>&1 || fail "scripts/demo: $(tail -n 5 "$work/demo.out")"
grep -q 'exit status: 0' "$work/demo.out" || fail "scripts/demo did not run the sample board"

run_block prerequisites

# Install, check, uninstall; then the other two install places named in the text.
run_block install
for f in /usr/local/bin/vordale /usr/local/bin/vordale-nightly /usr/local/share/man/man1/vordale.1.gz; do
  [ -e "$f" ] || fail "cmake --install did not put $f in place"
done
run_block uninstall
[ ! -e /usr/local/bin/vordale ] || fail "the uninstall left /usr/local/bin/vordale"
for command in 'cmake --install build-release --prefix /opt/vordale' \
  'DESTDIR=/tmp/stage cmake --install build-release'; do
  grep -qF "\`$command\`" README.md || fail "README.md no longer says: $command"
  echo "--- README: $command"
  bash -c "$command" >/dev/null
done
[ -x /opt/vordale/bin/vordale ] || fail "--prefix /opt/vordale"
[ -x /tmp/stage/usr/local/bin/vordale ] || fail "DESTDIR=/tmp/stage"

# The preview on a copy of the sample board: everything shown, nothing written.
new_board
before=$(cd "$board" && ls -l --time-style=+%s && md5sum ./*)
PATH=$repo/build-release:$PATH run_block preview >"$work/preview.out"
grep -q '^ DRY RUN: NOTHING WILL BE WRITTEN.' "$work/preview.out" || fail "the preview"
[ "$before" = "$(cd "$board" && ls -l --time-style=+%s && md5sum ./*)" ] ||
  fail "the preview changed the board"

# The backup and the restore, in the board's directory.
(cd "$board" && run_block backup)
cp "$board/SFUSERS.DAT" "$work/saved"
printf 'damage' | dd of="$board/SFUSERS.DAT" bs=1 seek=114 conv=notrunc status=none
(cd "$board" && run_block restore)
cmp -s "$work/saved" "$board/SFUSERS.DAT" || fail "the restore did not bring the user file back"

# A real run, then the undo: the user file as it was before the run.
new_board
cp "$board/SFUSERS.DAT" "$work/original"
(cd "$board" && "$repo/build-release/vordale" 20 30 15 5 >/dev/null)
cmp -s "$work/original" "$board/SFUSERS.DAT" && fail "the run before the undo changed nothing"
PATH=$repo/build-release:$PATH run_block undo >"$work/undo.out"
grep -q '^ DRY RUN: NOTHING WILL BE WRITTEN.' "$work/undo.out" || fail "the undo's preview"
cmp -s "$work/original" "$board/SFUSERS.DAT" || fail "the undo did not bring the user file back"

# The packages; the Debian one installed as the README says, then the nightly job.
run_block package
[ -f out/vordale-1.20-windows-x86_64.zip ] || fail "no Windows zip"
echo "--- vordale --help; man -w vordale"
/usr/bin/vordale --help >/dev/null || fail "vordale --help"
man -w vordale | grep -q '^/usr/share/man/man1/vordale.1' || fail "man -w vordale"

# The crontab line, its command run as cron runs it: PATH=/usr/bin:/bin, no terminal.
line=$(block crontab | on_board)
printf '%s\n' "$line" | grep -Eq '^[0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ /' ||
  fail "the crontab line has no five time fields and an absolute path: $line"
command=$(printf '%s\n' "$line" | cut -d' ' -f6-)
new_board
echo "--- cron: $command"
setsid env -i PATH=/usr/bin:/bin HOME=/root LOGNAME=root SHELL=/bin/sh sh -c "$command" \
  </dev/null >"$work/cron.out" 2>&1 || fail "the nightly job failed: $(cat "$work/cron.out")"
grep -q '^=== 20[0-9-]* [0-9:]* [-+0-9]* vordale 20 30 15 5' "$board/vordale.log" ||
  fail "the night's log has no dated head line"
grep -q '^=== .* status 0' "$board/vordale.log" || fail "the night's log has no status line"
ls "$board"/SFUSERS.DAT.??? >/dev/null 2>&1 || fail "no copy of the user file was kept"
# A bad night is told: no configuration, status 2 (mailed, or said on stderr for cron).
rm "$board/VORDALE.CFG"
status=0
env -i PATH=/usr/bin:/bin HOME=/root sh -c "$command" </dev/null >"$work/cron.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "a night without VORDALE.CFG ended with $status"
if ! command -v mail >/dev/null; then
  grep -q 'ended with status 2' "$work/cron.out" || fail "a bad night was not told"
fi

# The log read safely: a name's ESC and C1 bytes never reach the terminal.
printf ' EVIL\033[2J\232RGEN\r\n' >>"$board/vordale.log"
run_block log >"$work/log.out"
! grep -q $'\033' "$work/log.out" || fail "an ESC passed the log filter"
grep -q 'EVIL?\[2JÜRGEN' "$work/log.out" || fail "the log was not converted"

echo "--- dpkg -r vordale"
dpkg -r vordale >/dev/null
[ ! -e /usr/bin/vordale ] && [ ! -e /usr/share/man/man1/vordale.1.gz ] ||
  fail "dpkg -r left files behind"

run_block windows
[ -f build-windows/vordale.exe ] || fail "the Windows build made no vordale.exe"

run_block by-hand >"$work/by-hand.out" 2>&1 || fail "building by hand: $(tail -n 20 "$work/by-hand.out")"

echo "README: every command ran as written"
