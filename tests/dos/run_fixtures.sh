#!/usr/bin/env bash
# Runs VORDALE.EXE under DOSBox on every fixture board of tests/fixtures/runs, all in
# one DOSBox session driven by a batch file, and compares each run's standard
# output, SFUSERS.DAT, VORDALE.BBS and ERRORLEVEL byte for byte with the expected
# files. Then checks the text screen a run leaves: the banner, the result lines and
# the footer, glyphs and attributes, read from video memory by SCREEN.COM.
#
# usage: run_fixtures.sh BUILD_DIR MKUSERS VORDALE (the last two native programs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkusers=$(realpath "$2")
vordale=$(realpath "$3")
runs=$root/tests/fixtures/runs
# The boards lie outside the checkout, in a folder of their own that everyone may
# enter: DOSBox may run as an unprivileged user, and the checkout's folder may be one
# that only root can enter.
work=$(mktemp -d /tmp/vordale-dos.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/RES"
cp "$build/VORDALE.EXE" "$build/VORUNDO.EXE" "$build/SCREEN.COM" "$work/"

# Why a case cannot run under DOSBox; empty when it can.
skip_reason() {
  local setup=$1/setup
  [ -f "$setup" ] || return 0
  if grep -q '^native-only' "$setup" || grep -q '^symlink' "$setup"; then
    echo "DOS has no symbolic links"
  elif grep -q '^stdout /dev/full' "$setup"; then
    echo "DOSBox has no full device to redirect standard output to"
  fi
}

# The arguments as a batch line: each in double quotes, which VORDALE.EXE takes off.
batch_args() {
  local line out=""
  while IFS= read -r line || [ -n "$line" ]; do
    out+=" \"$line\""
  done <"$1"
  printf '%s' "$out"
}

crlf() { sed 's/$/\r/'; }

cases=()
skipped=0
unprivileged=0
n=0
{
  echo "@echo off"
  for dir in "$runs"/*/; do
    name=$(basename "$dir")
    reason=$(skip_reason "$dir")
    if [ -n "$reason" ]; then
      echo "skipped $name: $reason" >&2
      skipped=$((skipped + 1))
      continue
    fi
    n=$((n + 1))
    id=$(printf 'C%02d' "$n")
    cases+=("$id:$name")
    board=$work/$id
    mkdir -p "$board"
    if [ -d "$dir/board" ]; then
      cp -r "$dir/board/." "$board/"
      while IFS= read -r list; do
        "$mkusers" "$list" "$(dirname "$list")/SFUSERS.DAT" >/dev/null
        rm "$list"
      done < <(find "$board" -name users.txt)
      # A journal's user file, as DOS names the board's (C:\Cnn\) and the journal
      # writes it: every backslash as \x5C.
      if [ -f "$board/VORDALE.UND" ]; then
        sed -i "s|{board}/|C:\\\\x5C$id\\\\x5C|g" "$board/VORDALE.UND"
      fi
    fi
    if [ -f "$dir/setup" ]; then
      while read -r verb a b; do
        case $verb in
          mkdir) mkdir -p "$board/$a" ;;
          chmod) echo "chmod $a $board/$b" >>"$work/.modes" ;;
          unprivileged) unprivileged=1 ;;
        esac
      done <"$dir/setup"
    fi
    echo "cd \\$id"
    echo "\\VORDALE.EXE$(batch_args "$dir/args") > \\RES\\$id.OUT"
    echo "call \\STATUS.BAT \\RES\\$id.ST"
  done
  # The screen after a run whose standard output goes to the screen too.
  echo "cd \\SCR"
  echo "\\VORDALE.EXE \"20\" \"30\" \"15\" \"5\""
  echo "\\SCREEN.COM"
  echo "cd \\"
  echo "exit"
} >"$work/run.txt"

{
  echo "@echo off"
  for s in 7 6 5 4 3 2 1; do
    echo "if errorlevel $((s + 1)) goto s$((s + 1))"
    echo "if errorlevel $s goto s$s"
  done
  echo "echo status 0 > %1"
  echo "goto end"
  for s in 8 7 6 5 4 3 2 1; do
    echo ":s$s"
    if [ "$s" = 8 ]; then
      echo "echo status above 7 > %1"
    else
      echo "echo status $s > %1"
    fi
    echo "goto end"
  done
  echo ":end"
} | crlf >"$work/STATUS.BAT"

# Boards of the DOS build's own, for the capacities DOS has:
#   CAP  400 result lines of the longest form (30-character names, a 6-character
#        level), previewed: the bulletin the design promises always fits in the
#        heap, and the preview gives the native program's bytes.
#   LIM  2,000 users who all move, and B10 10,000: one run each, status 0, byte for
#        byte as natively; the undo then puts every level back.
#   PRE  300 users who all move, previewed: the preview's status and lines are the
#        run's, as natively.
#   ESC  150 users to degrade whose names the journal writes as \xNN, four bytes a
#        byte: the journal streams, so its length stops nothing; the run ends
#        with status 0 and the undo puts all 150 back.
#   MEM  2000 users listed, a bulletin far larger than the heap: it is written into
#        its file as the scan goes, so the run ends as natively, byte for byte.
#   QUI  600 users who keep their level, then 10 who move: every one judged, as
#        natively.
#   CMD  a command line of 127 characters, one more than DOS passes on: refused
#        with the usage screen and the reason, status 1, nothing read or written
#        (cut, its ratio ...05 would have been ...0); one of 125 runs (one of 126
#        cannot be told from a cut one).
#   NOU  VORDALE.EXE without VORUNDO.EXE beside it: --undo says so, changes
#        nothing, status 5.
#   UND  the sample board checked, then taken back with --undo (VORDALE.EXE
#        starting VORUNDO.EXE): the user file as it was, as natively.
make_users() {  # COUNT NAME_PREFIX WIDTH [LEVEL OF THE FIRST N]
  local i level
  echo "# name | level | uploads | downloads"
  for ((i = 1; i <= $1; i++)); do
    level=20
    [ "$i" -le "${5:-0}" ] && level=$4
    printf '%s | %s | 1 | 100\n' \
      "$(printf "%-$3s" "$2 $(printf %04d "$i")" | tr ' ' 'X' | cut -c1-"$3")" "$level"
  done
}
make_board() {  # DIR COUNT PREFIX WIDTH
  mkdir -p "$1"
  printf '\r\nN\r\nY\r\nN\r\nN\r\n1\r\nA board of the DOS build\r\n' >"$1/VORDALE.CFG"
  make_users "$2" "$3" "$4" >"$1/users.txt"
  "$mkusers" "$1/users.txt" "$1/SFUSERS.DAT" >/dev/null
  rm "$1/users.txt"
  printf 'THE OLD BULLETIN\r\n' >"$1/VORDALE.BBS"
}
make_quiet_board() {  # DIR: 600 users without transfers who keep their level, 10 who move
  mkdir -p "$1"
  printf '\r\nN\r\nY\r\nN\r\nN\r\n0\r\n' >"$1/VORDALE.CFG"
  {
    echo "# name | level | uploads | downloads"
    for ((i = 1; i <= 610; i++)); do
      if [ "$i" -le 600 ]; then
        printf 'QUIET %04d | 20 | 0 | 0\n' "$i"
      else
        printf 'ACTIVE %04d | 20 | 1 | 100\n' "$i"
      fi
    done
  } >"$1/users.txt"
  "$mkusers" "$1/users.txt" "$1/SFUSERS.DAT" >/dev/null
  rm "$1/users.txt"
  printf 'THE OLD BULLETIN\r\n' >"$1/VORDALE.BBS"
}
make_board "$work/CAP" 400 CAPACITY 30
make_board "$work/LIM" 2000 LIMIT 12
make_board "$work/B10" 10000 LIMIT 12
make_board "$work/PRE" 300 LIMIT 12
make_board "$work/MEM" 2000 MEMORY 12
make_quiet_board "$work/QUI"
make_board "$work/CMD" 3 COMMAND 12
cp "$work/CMD/SFUSERS.DAT" "$build/CMD-before.DAT"
make_board "$work/CM5" 3 COMMAND 12
# Tails of 127 and 125 characters (the space after the program's name included).
long_tail() {  # LENGTH: the four numbers, the ratio 5 written with leading zeros
  local head=' "20" "30" "15" "' zeros
  zeros=$(printf '%*s' $(($1 - ${#head} - 2)) '' | tr ' ' 0)
  printf '%s%s5"' "$head" "$zeros"
}
cp "$work/LIM/SFUSERS.DAT" "$build/LIM-before.DAT"
cp "$work/B10/SFUSERS.DAT" "$build/B10-before.DAT"
make_board "$work/NOU" 3 NOUNDO 12
cp "$build/VORDALE.EXE" "$work/NOU/"
cp "$work/NOU/SFUSERS.DAT" "$build/NOU-before.DAT"
mkdir -p "$work/ESC"
printf '\r\nN\r\nY\r\nN\r\nN\r\n0\r\n' >"$work/ESC/VORDALE.CFG"
{
  echo "# name | level | uploads | downloads"
  for ((i = 1; i <= 150; i++)); do
    printf '"%s%03d" | 20 | 1 | 100\n' "$(printf '\\x01%.0s' {1..27})" "$i"
  done
} >"$build/ESC-users.txt"
"$mkusers" "$build/ESC-users.txt" "$work/ESC/SFUSERS.DAT" >/dev/null
cp "$work/ESC/SFUSERS.DAT" "$build/ESC-before.DAT"
{
  echo "cd \\CAP"
  echo "\\VORDALE.EXE \"-n\" \"20\" \"30\" \"-32768\" \"1\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  for big in LIM B10; do
    echo "cd \\$big"
    echo "\\VORDALE.EXE \"20\" \"30\" \"15\" \"1\" > OUT.TXT"
    echo "call \\STATUS.BAT ST.TXT"
    echo "copy SFUSERS.DAT AFTER.DAT > NUL"
    echo "copy VORDALE.BBS AFTER.BBS > NUL"
    echo "\\VORDALE.EXE \"--undo\" > UNDO.TXT"
    echo "call \\STATUS.BAT UST.TXT"
  done
  echo "cd \\PRE"
  echo "\\VORDALE.EXE \"-n\" \"20\" \"30\" \"15\" \"1\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\ESC"
  echo "\\VORDALE.EXE \"20\" \"30\" \"15\" \"1\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "\\VORDALE.EXE \"--undo\" > UNDO.TXT"
  echo "call \\STATUS.BAT UST.TXT"
  echo "\\VORDALE.EXE \"--undo\" > UNDO2.TXT"
  echo "call \\STATUS.BAT UST2.TXT"
  echo "cd \\NOU"
  echo "C:\\NOU\\VORDALE.EXE \"--undo\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\UND"
  echo "\\VORDALE.EXE \"20\" \"30\" \"15\" \"5\" > RUN.TXT"
  echo "\\VORDALE.EXE \"--undo\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\MEM"
  echo "\\VORDALE.EXE \"20\" \"20\" \"20\" \"1\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\CMD"
  echo "\\VORDALE.EXE$(long_tail 127)> OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\CM5"
  echo "\\VORDALE.EXE$(long_tail 125)> OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
  echo "cd \\QUI"
  echo "\\VORDALE.EXE \"20\" \"30\" \"15\" \"5\" > OUT.TXT"
  echo "call \\STATUS.BAT ST.TXT"
} >"$work/own.txt"
{ head -n 1 "$work/run.txt"; cat "$work/own.txt"; tail -n +2 "$work/run.txt"; } | crlf >"$work/RUN.BAT"
rm "$work/run.txt" "$work/own.txt"

mkdir -p "$work/UND"
cp -r "$runs/sample-board-checking/board/." "$work/UND/"
"$mkusers" "$work/UND/users.txt" "$work/UND/SFUSERS.DAT" >/dev/null
rm "$work/UND/users.txt"
cp "$work/UND/SFUSERS.DAT" "$build/UND-before.DAT"

# The screen check's board: the sample board, in checking mode.
mkdir -p "$work/SCR"
cp -r "$runs/sample-board-checking/board/." "$work/SCR/"
"$mkusers" "$work/SCR/users.txt" "$work/SCR/SFUSERS.DAT" >/dev/null
rm "$work/SCR/users.txt"

cat >"$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=0
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=false
ems=false
umb=false
CONF

# Cases that need the file modes to hold run with DOSBox as an unprivileged user,
# as the other hosts' tests do (root may write any file).
as_user=()
if [ "$(id -u)" = 0 ]; then
  if [ -f "$work/.modes" ]; then
    chown -R 65534:65534 "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work")
  fi
fi
if [ -f "$work/.modes" ]; then
  while read -r _ mode path; do
    chmod "$mode" "$path"
  done <"$work/.modes"
  rm "$work/.modes"
fi

start=$(date +%s)
(cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 170 \
  "${as_user[@]}" dosbox -conf "$work/dosbox.conf" -c "mount c $work" -c "c:" \
  -c "RUN.BAT" >"$build/dosbox.log" 2>&1) || {
  echo "DOSBox did not finish the runs (see $build/dosbox.log)"
  exit 1
}
echo "DOSBox ran ${#cases[@]} boards in $(($(date +%s) - start)) s ($skipped skipped)"

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
for entry in "${cases[@]}"; do
  id=${entry%%:*}
  name=${entry#*:}
  dir=$runs/$name
  board=$work/$id
  expected_status=$(tr -d ' \r\n' <"$dir/expect/status")
  status=$(tr -d '\r\n' <"$work/RES/$id.ST" 2>/dev/null | sed 's/^status //')
  [ "$expected_status" = "$status" ] || fail "$name: status $status, expected $expected_status"
  # The preview names the board's full path: C:\Cnn\ here.
  expected_out=$(mktemp)
  sed "s|{board}/|C:\\\\$id\\\\|g" "$dir/expect/stdout" >"$expected_out" 2>/dev/null || :
  if ! cmp -s "$expected_out" "$work/RES/$id.OUT"; then
    fail "$name: standard output differs"
    diff <(cat -A "$expected_out") <(cat -A "$work/RES/$id.OUT") | head -10 || :
  fi
  rm -f "$expected_out"
  # The user file: as expected, or as it was.
  while IFS= read -r list; do
    rel=${list#"$dir/board/"}
    rel=$(dirname "$rel")
    expect_list=$dir/expect/$rel/users.txt
    [ -f "$expect_list" ] || expect_list=$list
    want=$(mktemp)
    "$mkusers" "$expect_list" "$want" >/dev/null
    cmp -s "$want" "$board/$rel/SFUSERS.DAT" || fail "$name: $rel/SFUSERS.DAT differs"
    rm -f "$want"
  done < <(find "$dir/board" -name users.txt 2>/dev/null)
  # The bulletin: as expected, or as it was (or still absent).
  if [ -f "$dir/expect/VORDALE.BBS" ]; then
    cmp -s "$dir/expect/VORDALE.BBS" "$board/VORDALE.BBS" || fail "$name: VORDALE.BBS differs"
  elif [ -f "$dir/board/VORDALE.BBS" ]; then
    cmp -s "$dir/board/VORDALE.BBS" "$board/VORDALE.BBS" || fail "$name: VORDALE.BBS changed"
  elif [ ! -d "$dir/board/VORDALE.BBS" ] && [ -e "$board/VORDALE.BBS" ] &&
    [ ! -d "$board/VORDALE.BBS" ]; then
    fail "$name: VORDALE.BBS written"
  fi
  # No new file of the run's own is left behind.
  if compgen -G "$board/*.\$\$\$" >/dev/null; then
    fail "$name: a new file was left behind"
  fi
done

status_of() { tr -d '\r\n' <"$1" 2>/dev/null | sed 's/^status //'; }

# CAP: the native program's bytes on the same board.
native=$(mktemp -d)
make_board "$native" 400 CAPACITY 30
(cd "$native" && setsid -w "$vordale" -n 20 30 -32768 1 >OUT.TXT </dev/null 2>/dev/null) &&
  native_status=0 || native_status=$?
cap_status=$(status_of "$work/CAP/ST.TXT")
[ "$native_status" = "$cap_status" ] || fail "CAP: status $cap_status, natively $native_status"
sed "s|$(realpath "$native")/|C:\\\\CAP\\\\|g" "$native/OUT.TXT" >"$native/OUT.DOS"
cmp -s "$native/OUT.DOS" "$work/CAP/OUT.TXT" || fail "CAP: OUT.TXT differs from the native program's"
[ "$(grep -c 'has been degraded to level -32768' "$work/CAP/OUT.TXT")" = 400 ] ||
  fail "CAP: not all 400 result lines"
rm -rf "$native"

# UND: the undo puts every level back, and says so as the native program does.
und=$work/UND
und_status=$(tr -d '\r\n' <"$und/ST.TXT" | sed 's/^status //')
[ "$und_status" = 0 ] || fail "UND: --undo status $und_status, expected 0"
cmp -s "$build/UND-before.DAT" "$und/SFUSERS.DAT" || fail "UND: SFUSERS.DAT not as before the run"
native=$(mktemp -d)
cp -r "$runs/sample-board-checking/board/." "$native/"
"$mkusers" "$native/users.txt" "$native/SFUSERS.DAT" >/dev/null
(cd "$native" && setsid -w "$vordale" 20 30 15 5 >RUN.TXT </dev/null 2>/dev/null &&
  setsid -w "$vordale" --undo >OUT.TXT </dev/null 2>/dev/null) || :
# The native undo names the board by its Linux path; the DOS one by C:\UND\.
# The two runs were made at different times: the journal's time is set aside.
when='s/ OF [0-9-]* [0-9:]* / OF (the time of the run) /'
sed -e "s|$(realpath "$native")/|C:\\\\UND\\\\|g" -e "$when" "$native/OUT.TXT" >"$native/OUT.DOS"
sed -e "$when" "$und/OUT.TXT" >"$native/OUT.UND"
cmp -s "$native/OUT.DOS" "$native/OUT.UND" || {
  fail "UND: the undo's standard output differs from the native program's"
  diff <(cat -A "$native/OUT.DOS") <(cat -A "$native/OUT.UND") | head -10 || :
}
rm -rf "$native"

# ESC: the journal's length stops nothing: every change named, all taken back.
esc=$work/ESC
[ "$(status_of "$esc/ST.TXT")" = 0 ] || fail "ESC: status $(status_of "$esc/ST.TXT"), expected 0"
esc_lines=$(grep -c 'has been degraded to level 15' "$esc/OUT.TXT" || :)
[ "$esc_lines" = 150 ] || fail "ESC: $esc_lines result lines, not 150"
[ "$(status_of "$esc/UST.TXT")" = 0 ] || fail "ESC: --undo status $(status_of "$esc/UST.TXT")"
[ "$(grep -c 'is back at level 20' "$esc/UNDO.TXT")" = "$esc_lines" ] ||
  fail "ESC: not all $esc_lines put back"
# Each name's 0x01 bytes are printed as '?', in the result lines and the undo's.
for f in OUT UNDO; do
  [ "$(grep -c '^ *?\{27\}[0-9]\{3\} ' "$esc/$f.TXT")" = "$esc_lines" ] ||
    fail "ESC: $f.TXT does not print every name's control bytes as ?"
  ! LC_ALL=C grep -q $'\x01' "$esc/$f.TXT" || fail "ESC: a control byte of a name in $f.TXT"
done
cmp -s "$build/ESC-before.DAT" "$esc/SFUSERS.DAT" || fail "ESC: SFUSERS.DAT not as before"
# The journal with the undo's own lines added is still read whole: nothing to undo.
[ "$(status_of "$esc/UST2.TXT")" = 7 ] ||
  fail "ESC: a second --undo status $(status_of "$esc/UST2.TXT"), expected 7"

# NOU: no VORUNDO.EXE beside the VORDALE.EXE that was started.
nou=$work/NOU
[ "$(status_of "$nou/ST.TXT")" = 5 ] || fail "NOU: status $(status_of "$nou/ST.TXT"), expected 5"
printf ' ERROR: VORUNDO.EXE COULD NOT BE STARTED: NOTHING WAS CHANGED!\r\n' |
  cmp -s - "$nou/OUT.TXT" || fail "NOU: standard output differs"
cmp -s "$build/NOU-before.DAT" "$nou/SFUSERS.DAT" || fail "NOU: SFUSERS.DAT changed"

# Boards of the DOS build's own that must end exactly as natively: the same board
# made again, the native program run on it with the same numbers; its standard
# output (with the board's path as DOS names it), status, user file and bulletin.
same_as_native() {  # ID MAKE_COMMAND ARGS...
  local id=$1 make=$2
  shift 2
  local native
  native=$(mktemp -d)
  $make "$native"
  local native_status=0
  (cd "$native" && setsid -w "$vordale" "$@" >OUT.TXT </dev/null 2>/dev/null) ||
    native_status=$?
  local dos_status
  dos_status=$(status_of "$work/$id/ST.TXT")
  [ "$native_status" = "$dos_status" ] || fail "$id: status $dos_status, natively $native_status"
  sed "s|$(realpath "$native")/|C:\\\\$id\\\\|g" "$native/OUT.TXT" >"$native/OUT.DOS"
  cmp -s "$native/OUT.DOS" "$work/$id/OUT.TXT" || {
    fail "$id: standard output differs from the native program's"
    diff <(cat -A "$native/OUT.DOS") <(cat -A "$work/$id/OUT.TXT") | head -10 || :
  }
  cmp -s "$native/SFUSERS.DAT" "$work/$id/SFUSERS.DAT" ||
    fail "$id: SFUSERS.DAT differs from the native program's"
  cmp -s "$native/VORDALE.BBS" "$work/$id/VORDALE.BBS" ||
    fail "$id: VORDALE.BBS differs from the native program's"
  rm -rf "$native"
}
# LIM and B10: one run, as natively (checked on the files the run left), then the
# undo gives the bytes back.
make_lim_board() { make_board "$1" 2000 LIMIT 12; }
make_b10_board() { make_board "$1" 10000 LIMIT 12; }
for big in LIM B10; do
  # The user file as the undo left it aside; the run's files back for the comparison.
  cp "$work/$big/SFUSERS.DAT" "$work/$big/UNDONE.DAT"
  cp "$work/$big/AFTER.DAT" "$work/$big/SFUSERS.DAT"
  cp "$work/$big/AFTER.BBS" "$work/$big/VORDALE.BBS"
  if [ "$big" = LIM ]; then maker=make_lim_board; else maker=make_b10_board; fi
  same_as_native "$big" "$maker" 20 30 15 1
  [ "$(status_of "$work/$big/UST.TXT")" = 0 ] ||
    fail "$big: --undo status $(status_of "$work/$big/UST.TXT")"
  cmp -s "$build/$big-before.DAT" "$work/$big/UNDONE.DAT" ||
    fail "$big: SFUSERS.DAT not as before after the undo"
done
make_pre_board() { make_board "$1" 300 LIMIT 12; }
same_as_native PRE make_pre_board -n 20 30 15 1
make_memory_board() { make_board "$1" 2000 MEMORY 12; }
same_as_native MEM make_memory_board 20 20 20 1
[ "$(grep -c 'MEMORYX[0-9]*X is currently at level 20' "$work/MEM/OUT.TXT" || :)" = 2000 ] ||
  fail "MEM: not all 2000 users listed"
same_as_native QUI make_quiet_board 20 30 15 5
[ "$(grep -c 'ACTIVE [0-9]* has been degraded to level 15' "$work/QUI/OUT.TXT" || :)" = 10 ] ||
  fail "QUI: not all 10 active users degraded"

# CMD: the usage screen (as natively for a wrong number of arguments), the reason.
native=$(mktemp -d)
(cd "$native" && setsid -w "$vordale" 20 30 15 >OUT.TXT </dev/null 2>/dev/null) || :
printf ' ERROR: THE COMMAND LINE IS TOO LONG: DOS PASSES ON AT MOST 126 CHARACTERS!\r\n' \
  >>"$native/OUT.TXT"
[ "$(status_of "$work/CMD/ST.TXT")" = 1 ] || fail "CMD: status $(status_of "$work/CMD/ST.TXT"), expected 1"
cmp -s "$native/OUT.TXT" "$work/CMD/OUT.TXT" || {
  fail "CMD: standard output is not the usage screen and the reason"
  diff <(cat -A "$native/OUT.TXT") <(cat -A "$work/CMD/OUT.TXT") | head -10 || :
}
rm -rf "$native"
cmp -s "$build/CMD-before.DAT" "$work/CMD/SFUSERS.DAT" || fail "CMD: SFUSERS.DAT changed"
printf 'THE OLD BULLETIN\r\n' | cmp -s - "$work/CMD/VORDALE.BBS" || fail "CMD: the bulletin changed"
make_cm5_board() { make_board "$1" 3 COMMAND 12; }
same_as_native CM5 make_cm5_board 20 30 15 "$(long_tail 125 | sed 's/.*"\([0-9]*\)"$/\1/')"

# The screen: each row's glyphs and attributes, compared with the expected ones.
screen_text() {
  od -An -v -tx1 -w160 "$1" | awk '{
    text = ""; attrs = ""
    for (i = 1; i <= NF; i += 2) { text = text $i; attrs = attrs $(i + 1) }
    printf "%02d %s\n   %s\n", NR, text, attrs
  }'
}
if [ -f "$work/SCR/SCREEN.BIN" ]; then
  screen_text "$work/SCR/SCREEN.BIN" >"$build/screen.txt"
  if ! cmp -s "$here/expect/screen.txt" "$build/screen.txt"; then
    fail "the screen differs from tests/dos/expect/screen.txt"
    diff "$here/expect/screen.txt" "$build/screen.txt" | head -20 || :
  fi
else
  fail "SCREEN.COM wrote no SCREEN.BIN"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures DOS checks failed"
  exit 1
fi
echo "DOS: all ${#cases[@]} boards and the screen as expected"
