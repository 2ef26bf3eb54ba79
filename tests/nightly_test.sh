#!/usr/bin/env bash
# The nightly job, examples/vordale-nightly, run on copies of the sample board:
#   nightly_test.sh SCRIPT VORDALE SFUSERS.DAT BOARD_SOURCE_DIR
# Backups that never overwrite each other and are kept to a count, the status line on
# its own line, a bounded wait for another night's lock, the mail with the night's
# lines, and, as root, everything done as the board's account (a throwaway uid that
# has no name here) with planted links and unsafe directories that must win nothing.
set -uo pipefail
script=$1 vordale=$2 sample_users=$3 board_source=$4
account=4242

work=$(mktemp -d /tmp/vordale-nightly-test.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/mailbox"
cp "$script" "$work/bin/vordale-nightly"
cp "$vordale" "$work/bin/vordale"
chmod 755 "$work/bin/vordale-nightly" "$work/bin/vordale"
chmod 1777 "$work/mailbox"
# mail(1) as the test sees it: what it was given, and by whom.
cat >"$work/bin/mail" <<EOF
#!/bin/sh
{ echo "uid \$(id -u) to \$3: \$2"; cat; } >>"$work/mailbox/mail"
EOF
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
backups() { find "$1" -maxdepth 1 -name 'SFUSERS.DAT.[0-9]*' | sort; }
count_of() { backups "$1" | grep -c .; }
log_has() { grep -qa -- "$2" "$1/vordale.log"; }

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
  setsid vordale-nightly "$@" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  echo "$status"
}

# --help is a success and says what the script does.
status=$(nightly --help)
check "--help exits 0" [ "$status" = 0 ]
check "--help shows the usage" grep -q '^usage: vordale-nightly' "$work/stdout"
status=$(nightly "$board" 20 30 15)
check "four arguments are a usage error" [ "$status" = 1 ]

# Two runs on one day: two backups, the first the user file before the first run,
# the second the file as that run left it; the log shows two whole nights.
new_board
check "first run" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
cp "$board/SFUSERS.DAT" "$work/after-first"
check "second run" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
check "two backups after two runs" [ "$(count_of "$board")" = 2 ]
first=$(backups "$board" | head -n 1)
second=$(backups "$board" | tail -n 1)
check "the first backup holds the file before the first run" same "$work/original" "$first"
check "the second backup holds the file after the first run" same "$work/after-first" "$second"
check "the first run changed the file" differ "$work/original" "$work/after-first"
check "two head lines" [ "$(grep -ac '^=== .* vordale 20 30 15 5' "$board/vordale.log")" = 2 ]
check "two status lines" [ "$(grep -ac '^=== .* status 0' "$board/vordale.log")" = 2 ]
check "no mail after good nights" absent "$work/mailbox/mail"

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
    status=$(VORDALE_NIGHTLY_WAIT=1 timeout 120 setsid vordale-nightly "$board" 20 30 15 5 \
      </dev/null >/dev/null 2>&1; echo $?)
  else
    status=$(timeout 120 setsid vordale-nightly "$how" "$board" 20 30 15 5 \
      </dev/null >/dev/null 2>&1; echo $?)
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
check "the backup is the account's" owned_by "$account" "$(backups "$board")"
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
    [ -z "$(ls -A "$work/root-only")" ]
}

# The backup's names, today's and the old weekday ones, linked to root's file. A
# fixed clock (date on PATH) lets the account know the name ahead.
cat >"$work/bin/date" <<'EOF'
#!/bin/sh
[ "$1" = +%Y%m%d-%H%M%S ] && { echo 20261222-043000; exit; }
exec /bin/date "$@"
EOF
chmod 755 "$work/bin/date"
new_board "$account"
for name in 20261222-043000 20261222-043000-{2..9} Mon Tue Wed Thu Fri Sat Sun; do
  ln -s "$work/root-file" "$board/SFUSERS.DAT.$name"
done
chown -h "$account:$account" "$board"/SFUSERS.DAT.*
status=$(nightly "$board" 20 30 15 5)
check "every backup name taken: status 74" [ "$status" = 74 ]
check "backup links: root's file untouched" root_files_untouched
check "backup links: nothing run" same "$work/original" "$board/SFUSERS.DAT"
check "backup links: its status line" log_has "$board" '^=== .* status 74 (no backup'
rm "$board/SFUSERS.DAT.20261222-043000-5"
status=$(nightly "$board" 20 30 15 5)
check "a free name: the run goes" [ "$status" = 0 ]
check "the backup took the free name" same "$work/original" "$board/SFUSERS.DAT.20261222-043000-5"
check "backup links: root's file still untouched" root_files_untouched
rm "$work/bin/date"

# The log linked to root's files, or dangling into a root-only directory; a caller's
# name with a line end, a path and " #" is only ever data in the account's log.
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
check "the name's line end in the account's own log" [ "$(nightly "$board" 20 20 20 5)" = 0 ]
check "the log holds the name with its line end as ?" grep -aq "A?/tmp/pwn #" "$board/vordale.log"
check "the log is the account's" owned_by "$account" "$board/vordale.log"
rm -f "$board/VORDALE.BBS"
mkdir "$board/VORDALE.BBS"
check "a bad night with that name" [ "$(nightly "$board" 20 30 15 5)" = 5 ]
check "in the mail every line of the night is indented" \
  bash -c "! grep -a '^/tmp/pwn' '$work/mailbox/mail' && grep -aq '^  .*A?/tmp/pwn #' '$work/mailbox/mail'"

# A root-owned board that others may write is refused: a reason, status 1, nothing.
for mode in 0777:0 0775:$account 0770:$account; do
  new_board
  chgrp "${mode#*:}" "$board"
  chmod "${mode%:*}" "$board"
  status=$(nightly "$board" 20 30 15 5)
  check "board $mode: refused with status 1" [ "$status" = 1 ]
  check "board $mode: the reason" grep -q 'belongs to root and .* may write it' "$work/stderr"
  check "board $mode: no log" absent "$board/vordale.log"
  check "board $mode: no backup" [ "$(count_of "$board")" = 0 ]
  check "board $mode: nothing run" same "$work/original" "$board/SFUSERS.DAT"
done
new_board
chmod 1777 "$board"
check "board 1777:0: vordale refuses it" [ "$(nightly "$board" 20 30 15 5)" = 8 ]
for mode in 0775:0 0755:0; do
  new_board
  chgrp "${mode#*:}" "$board"
  chmod "${mode%:*}" "$board"
  check "board $mode: runs" [ "$(nightly "$board" 20 30 15 5)" = 0 ]
done

# A root-owned board whose user file lies in the account's directory: the account
# does the work, so the log in root's directory cannot be written by it.
new_board
mkdir "$work/users"
mv "$board/SFUSERS.DAT" "$work/users/"
chown -R "$account:$account" "$work/users"
{ printf '%s/\r\n' "$work/users"; tail -n +2 "$board_source/VORDALE.CFG"; } >"$board/VORDALE.CFG"
status=$(nightly "$board" 20 30 15 5)
check "the user file in the account's directory: as the account" [ "$status" = 73 ]
check "nothing in it run as root" same "$work/original" "$work/users/SFUSERS.DAT"
mkdir "$work/logs"
chown "$account" "$work/logs"
status=$(VORDALE_LOG=$work/logs/board.log nightly "$board" 20 30 15 5)
check "with the log in the account's directory" [ "$status" = 5 ]
check "its backup is the account's" owned_by "$account" "$(backups "$work/users")"
rm -rf "$work/users" "$work/logs"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
