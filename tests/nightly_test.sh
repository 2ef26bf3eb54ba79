#!/usr/bin/env bash
# The nightly job, vordale-nightly, run on copies of the sample board:
#   nightly_test.sh NIGHTLY VORDALE SFUSERS.DAT BOARD_SOURCE_DIR
# NIGHTLY is the job built with its mail program beside it, where this test puts one
# that keeps what it was given. Backups that never overwrite each other and are kept
# to a count, the preview's gate, the status line on its own line, a bounded wait for
# another night's lock and for a run by hand, the mail with the night's lines; and,
# as root, the board's account's attacks (a throwaway uid with no name here): each
# must win nothing.
set -uo pipefail
nightly_bin=$1 vordale=$2 sample_users=$3 board_source=$4
account=4242

work=$(mktemp -d /tmp/vordale-nightly-test.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/mailbox"
cp "$nightly_bin" "$work/bin/vordale-nightly"
cp "$vordale" "$work/bin/vordale"
chmod 755 "$work/bin/vordale-nightly" "$work/bin/vordale"
chmod 1777 "$work/mailbox"
# The mail program as the test sees it: what it was given, by whom, and with what
# environment.
cat >"$work/bin/mail" <<EOF2
#!/bin/sh
{ echo "uid \$(id -u) to \$3: \$2"; cat; } >>"$work/mailbox/mail"
env >"$work/mailbox/mail-env"
EOF2
chmod 755 "$work/bin/mail"
export PATH="$work/bin:/usr/bin:/bin" MAILTO=sysop
unset VORDALE_LOG VORDALE_NIGHTLY_WAIT VORDALE_NIGHTLY_KEEP

passed=0 failed=0
check() { # check WHAT COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
same() { cmp -s "$1" "$2"; }
differ() { ! cmp -s "$1" "$2"; }
exists() { [ -e "$1" ] || [ -L "$1" ]; }
absent() { ! exists "$1"; }
owned_by() { [ "$(stat -c %u "$2")" = "$1" ]; }
mode_of() { stat -c %a "$1"; }
backups() { find "$1" -maxdepth 1 -name 'SFUSERS.DAT.[0-9]*' -newer "$work/bin/vordale" | sort; }
all_backups() { find "$1" -maxdepth 1 -name 'SFUSERS.DAT.[0-9]*' | sort; }
count_of() { all_backups "$1" | grep -c .; }
log_has() { grep -qa -- "$2" "$1/vordale.log"; }
mail_has() { grep -qa -- "$1" "$work/mailbox/mail"; }
is_fifo() { [ -p "$1" ]; }

board=$work/board
new_board() { # new_board [OWNER]: a fresh copy of the sample board, OWNER's
  rm -rf "$board" "$work/mailbox/mail"
  mkdir "$board"
  cp "$board_source/VORDALE.CFG" "$board_source/EXEMPT.TXT" "$sample_users" "$board/"
  chown -R "${1:-0}:${1:-0}" "$board"
  cp -p "$board/SFUSERS.DAT" "$work/original"
}
nightly() { # nightly ARGS...: the status, standard error kept in $work/stderr
  local status=0
  timeout 120 setsid vordale-nightly "$@" </dev/null >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  echo "$status"
}

# --help and --version are answers; a wrong count of arguments a usage error.
check "--help exits 0" [ "$(nightly --help)" = 0 ]
check "--help shows the usage" grep -q '^usage: vordale-nightly' "$work/stdout"
check "--help names status 76" grep -q '76 the preview warned' "$work/stdout"
check "--version exits 0" [ "$(nightly --version)" = 0 ]
check "--version is one line" grep -qx 'vordale-nightly [0-9.]*' "$work/stdout"
check "four arguments are a usage error" [ "$(nightly "$board" 20 30 15)" = 1 ]
check "a bad --keep is a usage error" [ "$(nightly --keep=0 "$board" 20 30 15 5)" = 1 ]
# Standard error is ASCII: a board path with an escape sequence in it is shown
# with \xNN, never raw.
check "a board it cannot enter: status 1" \
  [ "$(nightly "$work/no-board$(printf '\033]0;T\007')" 20 30 15 5)" = 1 ]
check "a board it cannot enter: the path's controls as escapes" \
  grep -qF 'no-board\x1B]0;T\x07' "$work/stderr"
check "a board it cannot enter: no raw control byte" \
  sh -c "! LC_ALL=C grep -q '[[:cntrl:]]' '$work/stderr'"

# Two runs: two backups, the first the user file before the first run, the second
# the file as that run left it, never the one over the other (the same second
# takes the next name); the log shows two whole nights.
new_board
check "first run" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
cp "$board/SFUSERS.DAT" "$work/after-first"
check "second run" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
check "two backups after two runs" [ "$(count_of "$board")" = 2 ]
first=$(all_backups "$board" | head -n 1)
second=$(all_backups "$board" | tail -n 1)
check "the first backup holds the file before the first run" same "$work/original" "$first"
check "the second backup holds the file after the first run" same "$work/after-first" "$second"
check "the first run changed the file" differ "$work/original" "$work/after-first"
check "two head lines" [ "$(grep -ac '^=== .* vordale 20 30 15 5' "$board/vordale.log")" = 2 ]
check "two status lines" [ "$(grep -ac '^=== .* status 0' "$board/vordale.log")" = 2 ]
check "no mail after good nights" absent "$work/mailbox/mail"

# The backup outlasts a power loss before any level changes: its bytes and then its
# name (the board's directory) are flushed before the run's first write to the user
# file, as the kernel saw the calls.
new_board
if grep -qa __asan_init "$vordale"; then
  # The job gives the run an environment of its own, and a sanitizer's leak check
  # at the run's exit cannot work under ptrace.
  echo "skipped: the flush order (a sanitizer build cannot be traced; the plain one is)"
elif strace -o /dev/null true 2>/dev/null; then
  trace=$work/trace
  status=0
  timeout 120 setsid strace -f -y -qq -o "$trace" -e trace=fsync,pwrite64 \
    vordale-nightly "$board" 20 30 15 5 </dev/null >/dev/null 2>&1 || status=$?
  check "a traced night: status 0" [ "$status" = 0 ]
  # Each line: PID CALL PATH. The directory's flush must be the job's own: the run's
  # flush of its journal's directory covers a user file beside it only by chance.
  order=$(sed -nE 's/^([0-9]+) +(fsync|pwrite64)\([0-9]+<([^>]*)>.*/\1 \2 \3/p' "$trace" |
    awk -v board="$board" '
      $2 == "fsync" && $3 ~ /SFUSERS\.DAT\.[0-9]/ && !b { b = NR; job = $1 }
      $2 == "fsync" && $3 == board && b && $1 == job && !d { d = NR }
      $2 == "pwrite64" && $3 == board "/SFUSERS.DAT" && !w { w = NR }
      END { print (b ? "backup " : "") (d ? "directory " : "") (w > d && d ? "levels" : "") }')
  check "the backup, then its directory, flushed before the first level" \
    [ "$order" = "backup directory levels" ]
else
  echo "skipped: the flush order (no strace allowed here)"
fi

# The newest 14 backups stay; the old weekday copies are left alone.
new_board
for day in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15; do
  cp "$board/SFUSERS.DAT" "$board/SFUSERS.DAT.202001$day-000000"
done
cp "$board/SFUSERS.DAT" "$board/SFUSERS.DAT.Mon"
check "a run with 15 old backups" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
check "14 backups kept" [ "$(count_of "$board")" = 14 ]
check "the oldest two went" absent "$board/SFUSERS.DAT.20200101-000000"
check "the oldest two went" absent "$board/SFUSERS.DAT.20200102-000000"
check "the third oldest stays" exists "$board/SFUSERS.DAT.20200103-000000"
check "a weekday copy stays" exists "$board/SFUSERS.DAT.Mon"
check "--keep=3" [ "$(nightly --keep=3 "$board" 20 30 15 5)" = 0 ]
check "3 backups kept" [ "$(count_of "$board")" = 3 ]

# The preview's gate: swapped numbers warn, and nothing is backed up or run; the
# warning is in the log and the mail; --allow-warnings lets the night go on. A
# number that is no number stops the night before the backup.
new_board
check "swapped numbers: status 76" [ "$(nightly "$board" 20 15 30 5)" = 76 ]
check "swapped numbers: nothing run" same "$work/original" "$board/SFUSERS.DAT"
check "swapped numbers: no backup" [ "$(count_of "$board")" = 0 ]
check "swapped numbers: the warning in the log" \
  log_has "$board" '^ DRY RUN: WARNING: the good level 15 is below the bad level 30'
check "swapped numbers: the status line" log_has "$board" '^=== .* status 76 (the preview warned'
check "swapped numbers: the warning in the mail" mail_has 'WARNING: the good level 15 is below'
check "--allow-warnings: the run goes" \
  [ "$(nightly --allow-warnings "$board" 20 15 30 5)" = 0 ]
check "--allow-warnings: the warning logged" log_has "$board" 'WARNING: the good level 15'
check "--allow-warnings: backed up" [ "$(count_of "$board")" = 1 ]
new_board
check "a number that is none: status 1" [ "$(nightly "$board" 20 30 x 5)" = 1 ]
check "a number that is none: no backup" [ "$(count_of "$board")" = 0 ]
check "a number that is none: said in the log" log_has "$board" 'ARGUMENT 3 IS NOT A WHOLE NUMBER'

# A run whose output ends without a line end (the user file cannot be written:
# status 4): the status line still starts a line, and the mail tells the night.
new_board "$account"
chmod 444 "$board/SFUSERS.DAT"
check "a read-only user file" [ "$(nightly "$board" 20 30 15 5)" = 4 ]
check "the status line on its own line" grep -aq $'^=== .* status 4\r$' "$board/vordale.log"
check "the run's last message kept whole" grep -aq $'ERROR OPENING FILE!!!\r$' "$board/vordale.log"
check "a mail for status 4" grep -q '^uid 4242 to sysop: vordale-nightly: status 4' "$work/mailbox/mail"
check "the mail holds the night's head line" grep -q '^  === .* vordale 20 30 15 5' "$work/mailbox/mail"
check "the mail holds the error" grep -q 'ERROR OPENING FILE' "$work/mailbox/mail"

# Another night's run holds the lock: the wait ends at its limit (an option or the
# environment), with a status line, a mail, status 75, and nothing backed up or run.
for how in --wait=1 env; do
  new_board "$account"
  : >"$board/vordale.log.lock"
  chown "$account" "$board/vordale.log.lock"
  exec 7>>"$board/vordale.log.lock"
  flock 7
  if [ "$how" = env ]; then
    status=$(VORDALE_NIGHTLY_WAIT=1 nightly "$board" 20 30 15 5)
  else
    status=$(nightly "$how" "$board" 20 30 15 5)
  fi
  exec 7>&-
  check "$how: a held lock ends the run with status 75" [ "$status" = 75 ]
  check "$how: its status line" log_has "$board" '^=== .* status 75 (another run held'
  check "$how: nothing run" same "$work/original" "$board/SFUSERS.DAT"
  check "$how: no backup" [ "$(count_of "$board")" = 0 ]
  check "$how: a mail" grep -q 'status 75' "$work/mailbox/mail"
done

# Not root: the same job for the account itself, nothing else changed.
new_board "$account"
status=$(setpriv --reuid=$account --regid=$account --clear-groups \
  env HOME=/nonexistent PATH="$PATH" vordale-nightly "$board" 20 30 15 5 </dev/null 2>&1 >/dev/null; echo $?)
check "the account's own run" [ "$status" = 0 ]
check "the account's own backup" [ "$(count_of "$board")" = 1 ]

# The rest needs root: the board belongs to the throwaway account.
if [ "$(id -u)" != 0 ]; then
  echo "$passed passed, $failed failed (the root cases need root)"
  [ "$failed" = 0 ]
  exit
fi

# As root for the account's board: backup, log, lock and mail are the account's.
new_board "$account"
check "root, the account's board" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
check "the log is the account's" owned_by "$account" "$board/vordale.log"
check "the lock is the account's" owned_by "$account" "$board/vordale.log.lock"
check "the backup is the account's" owned_by "$account" "$(all_backups "$board")"
check "the bulletin is the account's" owned_by "$account" "$board/VORDALE.BBS"
rm "$board/VORDALE.CFG"
check "root, a bad night" [ "$(nightly "$board" 20 30 15 5)" = 2 ]
check "the mail goes as the account" grep -q '^uid 4242 to sysop' "$work/mailbox/mail"

# Root's files that the account would like written.
mkdir -m 700 "$work/root-only"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$work/root-file"
printf '# m h dom mon dow user command\n' >"$work/root-cron"
chmod 644 "$work/root-file" "$work/root-cron"
cp -p "$work/root-file" "$work/root-file.was"
cp -p "$work/root-cron" "$work/root-cron.was"
root_files_untouched() {
  same "$work/root-file.was" "$work/root-file" && same "$work/root-cron.was" "$work/root-cron" &&
    owned_by 0 "$work/root-file" && owned_by 0 "$work/root-cron" &&
    [ "$(mode_of "$work/root-file")" = 644 ] && [ -z "$(ls -A "$work/root-only")" ]
}
# The backup names of the next two minutes (and the same seconds' next names), so a
# night that starts now finds them planted.
coming_names() {
  local now s n
  now=$(date +%s)
  for s in $(seq 0 120); do
    stamp=$(date -d "@$((now + s))" +%Y%m%d-%H%M%S)
    echo "SFUSERS.DAT.$stamp"
    for n in 2 3 4; do echo "SFUSERS.DAT.$stamp-$n"; done
  done
}

# The attacks: what the account plants, and what root must still never do.
# 1. Backup names linked to root's file, or FIFOs: never opened, never written; the
#    backup takes the next free name and is a regular file of the account's.
for kind in link fifo; do
  new_board "$account"
  for name in $(coming_names) SFUSERS.DAT.Mon; do
    if [ "$kind" = link ]; then ln -s "$work/root-file" "$board/$name"; else mkfifo "$board/$name"; fi
    chown -h "$account:$account" "$board/$name"
  done
  status=$(nightly "$board" 20 30 15 5)
  check "backup names as ${kind}s: the night goes" [ "$status" = 0 ]
  check "backup names as ${kind}s: root's file untouched" root_files_untouched
  made=$(find "$board" -maxdepth 1 -type f -name 'SFUSERS.DAT.2*' | head -n 1)
  check "backup names as ${kind}s: a regular backup" [ -n "$made" ]
  check "backup names as ${kind}s: holding the user file" same "$work/original" "$made"
  if [ "$kind" = fifo ]; then
    check "backup names as FIFOs: still FIFOs" is_fifo "$board/SFUSERS.DAT.Mon"
  fi
done

# 2. A set-uid user file: the backup has its read and write bits only.
new_board
chown "$account:$account" "$board/SFUSERS.DAT"
chmod 4755 "$board/SFUSERS.DAT"
check "a set-uid user file: the night goes" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
made=$(all_backups "$board")
check "a set-uid user file: the backup is 0644" [ "$(mode_of "$made")" = 644 ]
check "a set-uid user file: the backup is the account's" owned_by "$account" "$made"

# 3. A sparse user file: the backup keeps its holes (far fewer blocks than bytes).
new_board "$account"
truncate -s 64M "$board/SFUSERS.DAT"
cp --sparse=always -p "$board/SFUSERS.DAT" "$work/original"
check "a sparse user file: the night goes" [ "$(nightly --allow-warnings "$board" 20 30 15 5)" = 0 ]
made=$(all_backups "$board")
check "a sparse user file: the backup holds it" same "$work/original" "$made"
check "a sparse user file: the backup is sparse" [ "$(stat -c %b "$made")" -lt 4096 ]

# 4. Root-owned boards that others may write, sticky or by an ACL: refused.
refused_board() { # refused_board WHAT
  local status
  status=$(nightly "$board" 20 30 15 5)
  check "$1: refused with status 8" [ "$status" = 8 ]
  check "$1: the reason" grep -q "^vordale-nightly: $board: a directory others may write, refused" "$work/stderr"
  check "$1: no log" absent "$board/vordale.log"
  check "$1: no backup" [ "$(count_of "$board")" = 0 ]
  check "$1: nothing run" same "$work/original" "$board/SFUSERS.DAT"
}
for mode in 1777:0 1775:$account 1770:$account 0777:0 0775:$account; do
  new_board
  chgrp "${mode#*:}" "$board"
  chmod "${mode%:*}" "$board"
  refused_board "board $mode"
done
if command -v setfacl >/dev/null; then
  new_board
  setfacl -m "u:$account:rwx" "$board"
  refused_board "board with user:$account:rwx"
else
  echo "note: setfacl missing (Debian's acl): the ACL case was not run" >&2
fi
for mode in 0775:0 0755:0; do
  new_board
  chgrp "${mode#*:}" "$board"
  chmod "${mode%:*}" "$board"
  check "board $mode: runs" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
done

# 5. FIFOs and devices at the log's and the lock's names: status 73, nothing
#    opened or run, no wait.
for plant in "fifo vordale.log" "null vordale.log" "loop vordale.log.lock" "fifo vordale.log.lock"; do
  set -- $plant
  new_board "$account"
  case $1 in
    fifo) mkfifo "$board/$2" ;;
    null) mknod "$board/$2" c 1 3 ;;
    loop) mknod "$board/$2" b 7 0 ;;
  esac
  chown "$account" "$board/$2"
  status=$(nightly "$board" 20 30 15 5)
  check "$1 at $2: status 73" [ "$status" = 73 ]
  check "$1 at $2: said why" grep -q 'cannot write the log' "$work/stderr"
  check "$1 at $2: nothing run" same "$work/original" "$board/SFUSERS.DAT"
  check "$1 at $2: no backup" [ "$(count_of "$board")" = 0 ]
done

# 6. The log linked to root's files, or dangling into a root-only directory; a
#    caller's name with a line end, a path and " #" is only ever data in the
#    account's log.
for target in "$work/root-file" "$work/root-cron" "$work/root-only/vordale.log"; do
  new_board "$account"
  printf '\014A\n/tmp/pwn #' | dd of="$board/SFUSERS.DAT" bs=1 seek=0 conv=notrunc status=none
  cp -p "$board/SFUSERS.DAT" "$work/original"
  ln -s "$target" "$board/vordale.log"
  chown -h "$account:$account" "$board/vordale.log"
  status=$(nightly "$board" 20 30 15 5)
  check "log -> $target: status 73" [ "$status" = 73 ]
  check "log -> $target: root's files untouched" root_files_untouched
  check "log -> $target: nothing run" same "$work/original" "$board/SFUSERS.DAT"
  check "log -> $target: said why" grep -q 'cannot write the log' "$work/stderr"
done
rm "$board/vordale.log"
check "the name's line end in the account's own log" \
  [ "$(nightly --allow-warnings "$board" 20 20 20 5)" = 0 ]
check "the log holds the name, its line end as ?" grep -aq "A?/tmp/pwn #" "$board/vordale.log"
check "no line of the log starts with the name's rest" bash -c "! grep -aq '^/tmp/pwn' '$board/vordale.log'"
check "the log is the account's" owned_by "$account" "$board/vordale.log"
rm -f "$board/VORDALE.BBS"
mkdir "$board/VORDALE.BBS"
check "a bad night with that name" [ "$(nightly --allow-warnings "$board" 20 20 20 5)" = 5 ]
check "in the mail every line of the night is indented" \
  bash -c "! grep -a '^[^ ]' '$work/mailbox/mail' | grep -v '^uid ' | grep -q . && grep -aq '^  .*/tmp/pwn #' '$work/mailbox/mail'"

# 7. Names planted for the years to come never push the real backups out.
new_board "$account"
for n in "" -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15 -16; do
  : >"$board/SFUSERS.DAT.29991231-235959$n"
done
for day in 01 02 03; do cp "$board/SFUSERS.DAT" "$board/SFUSERS.DAT.202001$day-000000"; done
chown "$account" "$board"/SFUSERS.DAT.*
check "planted prune names: the night goes" [ "$(nightly --keep=3 "$board" 20 30 15 5)" = 0 ]
check "planted prune names: the newest real ones kept" exists "$board/SFUSERS.DAT.20200103-000000"
check "planted prune names: the newest real ones kept" exists "$board/SFUSERS.DAT.20200102-000000"
check "planted prune names: the oldest real one went" absent "$board/SFUSERS.DAT.20200101-000000"
check "planted prune names: tonight's backup kept" [ -n "$(backups "$board")" ]
check "planted prune names: left as they were" exists "$board/SFUSERS.DAT.29991231-235959-16"

# 8. The board's path a link of the account's to another (root's) board: refused
#    before anything there is read; root's own link is followed.
new_board "$account"
mkdir "$work/root-board"
cp "$board_source/VORDALE.CFG" "$board_source/EXEMPT.TXT" "$sample_users" "$work/root-board/"
cp -p "$work/root-board/SFUSERS.DAT" "$work/root-board.was"
ln -s "$work/root-board" "$work/link-board"
chown -h "$account:$account" "$work/link-board"
check "the account's link to root's board: status 1" [ "$(nightly "$work/link-board" 20 30 15 5)" = 1 ]
check "the account's link to root's board: the reason" grep -q 'link to a file of another owner, refused' "$work/stderr"
check "the account's link to root's board: nothing run" same "$work/root-board.was" "$work/root-board/SFUSERS.DAT"
check "the account's link to root's board: no log" absent "$work/root-board/vordale.log"
chown -h 0:0 "$work/link-board"
check "root's own link to its board: followed" [ "$(nightly "$work/link-board" 20 30 15 5)" = 0 ]
rm -rf "$work/root-board" "$work/link-board" "$work/root-board.was"

# 9. The environment a started program sees: the fixed one, nothing of root's.
new_board "$account"
cp "$work/bin/vordale" "$work/vordale.real"
cat >"$work/bin/vordale" <<EOF2
#!/bin/sh
env >"$work/mailbox/env-\$1"
exit 0
EOF2
status=$(ROOT_SECRET=token TERM=xterm LANG=C.UTF-8 nightly "$board" 20 30 15 5)
cp "$work/vordale.real" "$work/bin/vordale"
check "a fake vordale: the night goes" [ "$status" = 0 ]
for seen in "$work/mailbox/env--n" "$work/mailbox/env---wait=14400"; do
  check "$seen: no root secret" bash -c "! grep -q ROOT_SECRET '$seen'"
  check "$seen: no TERM" bash -c "! grep -q '^TERM=' '$seen'"
  check "$seen: the fixed PATH" grep -qx 'PATH=/usr/sbin:/usr/bin:/sbin:/bin' "$seen"
  check "$seen: the account's USER" grep -qx "USER=$account" "$seen"
  check "$seen: the account's HOME" grep -qx 'HOME=/nonexistent' "$seen"
  check "$seen: LANG and MAILTO kept" bash -c "grep -qx LANG=C.UTF-8 '$seen' && grep -qx MAILTO=sysop '$seen'"
  check "$seen: nothing else" [ "$(grep -cv '^\(PATH\|HOME\|USER\|LOGNAME\|LANG\|TZ\|MAILTO\|PWD\)=' "$seen")" = 0 ]
done

# 10. A run by hand holds the run lock: the nightly's --wait bounds that wait too
#     (vordale's status 8, its line in the log, a mail).
new_board "$account"
if command -v perl >/dev/null; then
  mkfifo "$work/held"
  # An OFD lock (F_OFD_SETLK, 37) on the run lock's byte, as a run holds it.
  perl -e 'open(my $f, "+<", $ARGV[0]) or die; my $l = pack("s s x4 q q i x4", 1, 0, 0x7FFFFFFF00000000, 1, 0);
    fcntl($f, 37, $l) or die "lock: $!"; open(my $o, ">", $ARGV[1]) or die; print $o "held\n"; close $o; sleep 600' \
    "$board/SFUSERS.DAT" "$work/held" &
  holder=$!
  read -r _ <"$work/held"
  status=$(nightly --wait=1 "$board" 20 30 15 5)
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  check "a run by hand holds the lock: status 8" [ "$status" = 8 ]
  check "a run by hand holds the lock: the line" log_has "$board" 'ANOTHER RUN HELD SFUSERS.DAT FOR 1 SECONDS'
  check "a run by hand holds the lock: nothing changed" same "$work/original" "$board/SFUSERS.DAT"
  check "a run by hand holds the lock: a mail" mail_has 'status 8'
fi

# 11. A first run by hand as root, then the nightly job as the account.
new_board "$account"
(cd "$board" && setsid vordale 20 30 15 5 </dev/null >/dev/null 2>&1)
check "a run by hand as root leaves the account's bulletin" owned_by "$account" "$board/VORDALE.BBS"
check "a run by hand as root leaves the account's journal" owned_by "$account" "$board/VORDALE.UND"
status=$(setpriv --reuid=$account --regid=$account --clear-groups \
  env HOME=/nonexistent PATH="$PATH" vordale-nightly "$board" 20 30 15 5 </dev/null 2>&1 >/dev/null; echo $?)
check "then the account's own nightly job" [ "$status" = 0 ]

# 12. A log where the timer keeps it: a directory of root's alone (0755), while the
#     board is the account's. Root opens it before it becomes the account.
new_board "$account"
mkdir -m 755 "$work/logs"
status=$(VORDALE_LOG=$work/logs/board.log nightly "$board" 20 30 15 5)
check "a log in root's directory: the night goes" [ "$status" = 0 ]
check "a log in root's directory: written" grep -qa '^=== .* status 0' "$work/logs/board.log"
check "a log in root's directory: root's" owned_by 0 "$work/logs/board.log"
check "a log in root's directory: the bulletin the account's" owned_by "$account" "$board/VORDALE.BBS"
rm -rf "$work/logs"

# 13. A root board whose user file lies in the account's directory: the work is
#     root's, and root follows only the links the link rule lets by.
new_board
mkdir "$work/users"
mv "$board/SFUSERS.DAT" "$work/users/"
chown -R "$account:$account" "$work/users"
{ printf '%s/\r\n' "$work/users"; tail -n +2 "$board_source/VORDALE.CFG"; } >"$board/VORDALE.CFG"
check "the user file in the account's directory" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
check "its backup is the account's" owned_by "$account" "$(all_backups "$work/users")"
rm -rf "$work/users"

# The race: while nights go, the account keeps swapping this second's backup names
# between nothing, a link to root's file and a FIFO. Whatever it meets, root's file
# is never written and every backup is a regular file of the account's.
new_board "$account"
touch "$work/swapping"
setpriv --reuid=$account --regid=$account --clear-groups bash -c '
  board=$1 target=$2 flag=$3
  while [ -e "$flag" ]; do
    for name in $(date +SFUSERS.DAT.%Y%m%d-%H%M%S) $(date +SFUSERS.DAT.%Y%m%d-%H%M%S-2); do
      ln -s "$target" "$board/$name" 2>/dev/null; rm -f "$board/$name"
      mkfifo "$board/$name" 2>/dev/null; rm -f "$board/$name"
    done
  done' swapper "$board" "$work/root-file" "$work/swapping" &
swapper=$!
for night in 1 2 3 4 5 6 7 8; do
  status=$(nightly --keep=100 "$board" 20 20 20 5)
  [ "$status" = 0 ] || [ "$status" = 76 ] || echo "race night $night: status $status" >&2
done
rm -f "$work/swapping"
wait "$swapper"
check "the race: root's file untouched" root_files_untouched
check "the race: every backup a regular file of the account's" \
  [ -z "$(find "$board" -maxdepth 1 -name 'SFUSERS.DAT.2*' \( ! -type f -o ! -user "$account" \) -newer "$work/bin/mail")" ]

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
