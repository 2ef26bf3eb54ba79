#!/usr/bin/env bash
# Runs the commands of README.md as written, the way a new sysop would follow it on a
# fresh Debian machine, as root: each block marked `<!-- run: NAME -->` is taken from
# the README itself and run, and what it promises is checked. The one word replaced
# is the board's directory, /srv/bbs, by a copy of the sample board. The first block
# (scripts/demo, scripts/test) is run or checked too.
# The installed system is never changed: the installs go into private places under a
# temporary directory (DESTDIR for `cmake --install`, a root of its own with its own
# dpkg database for the Debian package), so an installed vordale, its files and the
# dpkg database are the same afterwards, which is checked at the end. apt-get waits
# for the dpkg lock; the private dpkg database has a lock that nothing else takes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
version=$(sed -n 's/^project(vordale VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project(VERSION) in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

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

# run_block NAME [SED-SCRIPT]: the block, with the board's directory replaced and
# the installed system kept out of reach by SED-SCRIPT.
run_block() {
  local name=$1 private=${2:-} text
  text=$(block "$name")
  [ -n "$text" ] || fail "no block '$name' in README.md"
  echo "--- README: $name"
  printf '%s\n' "$text" | on_board | sed 's/^/    /'
  printf '%s\n' "$text" | on_board | sed "$private" | bash -euo pipefail
}

# What of vordale the installed system holds: the package's state and files, and the
# places the README installs to.
system_state() {
  dpkg-query -W -f='${Status} ${Version}\n' vordale 2>&1 || true
  dpkg-query -L vordale 2>/dev/null | while IFS= read -r f; do
    if [ -f "$f" ]; then md5sum "$f"; fi
  done
  for f in /usr/local/bin/vordale /usr/local/bin/vordale-nightly /opt/vordale /tmp/stage \
    /usr/local/share/man/man1/vordale.1.gz /usr/local/share/man/man8/vordale-nightly.8.gz; do
    if [ -e "$f" ]; then find "$f" -type f -exec md5sum {} +; else echo "no $f"; fi
  done
}
state_before=$(system_state)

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
  rm -rf "$work"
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

run_block prerequisites 's/^apt-get install/apt-get -o DPkg::Lock::Timeout=600 install/'

# Install, check, uninstall, each into a staging directory (DESTDIR); then the other
# two install places named in the text, staged the same way.
stage=$work/stage
export DESTDIR=$stage
run_block install
for f in /usr/local/bin/vordale /usr/local/bin/vordale-nightly /usr/local/share/man/man1/vordale.1.gz \
  /usr/local/share/man/man8/vordale-nightly.8.gz /usr/local/share/doc/vordale/copyright \
  /usr/local/lib/systemd/system/vordale-nightly@.timer; do
  [ -e "$stage$f" ] || fail "cmake --install did not put $f in place"
done
# The manifest names the files without DESTDIR: the staged copy of each goes.
sed "s#^#$stage#" build-release/install_manifest.txt >"$work/install_manifest.txt"
run_block uninstall "s#< build-release/install_manifest.txt#< $work/install_manifest.txt#"
[ ! -e "$stage/usr/local/bin/vordale" ] || fail "the uninstall left /usr/local/bin/vordale"
unset DESTDIR
for command in 'cmake --install build-release --prefix /opt/vordale' \
  'DESTDIR=/tmp/stage cmake --install build-release'; do
  grep -qF "\`$command\`" README.md || fail "README.md no longer says: $command"
  echo "--- README: $command"
  DESTDIR=$work/opt-stage bash -c "${command//\/tmp\/stage/$work/tmp-stage}" >/dev/null
done
[ -x "$work/opt-stage/opt/vordale/bin/vordale" ] || fail "--prefix /opt/vordale"
[ -x "$work/tmp-stage/usr/local/bin/vordale" ] || fail "DESTDIR=/tmp/stage"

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

# The packages. The Debian one is installed as the README says, but into a root of
# its own with its own dpkg database; the libraries it depends on are the system's.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
private_dpkg="dpkg --root=$root --log=$root/var/log/dpkg.log --force-depends"
run_block package "s#^dpkg -i #$private_dpkg -i #"
deb=out/vordale_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb"
[ -f "out/vordale-$version-windows-x86_64.zip" ] || fail "no Windows zip"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' vordale)" = \
  "install ok installed $version" ] || fail "the package is not installed in the private root"

# lintian, as an unprivileged user (it warns about root), says nothing at all; its
# pedantic checks find no hardening missing but, at most, the fortify note that a
# program gets whose fortifiable calls all have sizes known only at run time.
echo "--- lintian $deb"
lint=$work/lintian
mkdir -p "$lint/home"
cp "$deb" "$lint/"
chown -R 65534:65534 "$lint"
chmod 755 "$work" "$lint"
# From a folder of its own: the checkout may be one that only root can enter.
as_nobody() {
  (cd "$lint" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$lint/home" "$@")
}
said=$(as_nobody lintian "$lint/${deb#out/}" 2>&1) || fail "lintian: $said"
[ -z "$said" ] || fail "lintian: $said"
said=$(as_nobody lintian --pedantic --display-info "$lint/${deb#out/}" 2>&1 |
  grep -v '^I: vordale: hardening-no-fortify-functions \[usr/bin/vordale\]$' || true)
[ -z "$said" ] || fail "lintian --pedantic: $said"
# A fortified build calls the checking forms of libc's functions (__*_chk, __open_2).
# (nm's list is taken whole first: grep -q would stop reading it, and under pipefail
# nm's SIGPIPE would fail the check.)
symbols=$(nm -D "$root/usr/bin/vordale")
grep -Eq ' U __([a-z]+_chk|open(at)?(64)?_2)@' <<<"$symbols" ||
  fail "vordale is not built with _FORTIFY_SOURCE"

echo "--- vordale --help; man -w vordale vordale-nightly (in the private root)"
"$root/usr/bin/vordale" --help >/dev/null || fail "vordale --help"
"$root/usr/bin/vordale-nightly" --help >/dev/null || fail "vordale-nightly --help"
man -M "$root/usr/share/man" -w vordale | grep -q "^$root/usr/share/man/man1/vordale.1" || fail "man -w vordale"
man -M "$root/usr/share/man" -w vordale-nightly |
  grep -q "^$root/usr/share/man/man8/vordale-nightly.8" || fail "man -w vordale-nightly"
for f in copyright changelog.gz README.md examples/logrotate-vordale examples/nightly-srv-bbs.conf; do
  [ -f "$root/usr/share/doc/vordale/$f" ] || fail "the package has no /usr/share/doc/vordale/$f"
done
zcat "$root/usr/share/doc/vordale/changelog.gz" | sed -n 1p | grep -q "^vordale ($version) " ||
  fail "the changelog's first entry is not version $version"

# The timer and its service, as the package installs them, pointed at the private
# root's script; systemd-analyze prints nothing for units it finds sound.
units=$root/usr/lib/systemd/system
[ -f "$units/vordale-nightly@.service" ] && [ -f "$units/vordale-nightly@.timer" ] ||
  fail "the package has no systemd units"
for key in ProtectSystem=strict ReadWritePaths=%f NoNewPrivileges=yes PrivateTmp=yes; do
  grep -qx "$key" "$units/vordale-nightly@.service" || fail "the service lacks $key"
done
if command -v systemd-analyze >/dev/null; then
  echo "--- systemd-analyze verify vordale-nightly@.service vordale-nightly@.timer"
  mkdir "$work/units"
  sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$units/vordale-nightly@.service" \
    >"$work/units/vordale-nightly@.service"
  cp "$units/vordale-nightly@.timer" "$work/units/"
  said=$(MANPATH=$root/usr/share/man systemd-analyze verify \
    "$work/units/vordale-nightly@.service" "$work/units/vordale-nightly@.timer" 2>&1) ||
    fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
else
  echo "(no systemd-analyze on this machine: the units' syntax was not verified)"
fi

# The crontab line, its command run as cron runs it: PATH=/usr/bin:/bin, no terminal;
# the script as the private root has it.
line=$(block crontab | on_board)
printf '%s\n' "$line" | grep -Eq '^[0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ [0-9*,/-]+ /' ||
  fail "the crontab line has no five time fields and an absolute path: $line"
command=$(printf '%s\n' "$line" | cut -d' ' -f6- | sed "s#^/usr/bin/#$root/usr/bin/#")
new_board
echo "--- cron: $command"
cron() { setsid env -i PATH=/usr/bin:/bin HOME=/root LOGNAME=root SHELL=/bin/sh "$@" sh -c "$command" \
  </dev/null >"$work/cron.out" 2>&1; }
cron || fail "the nightly job failed: $(cat "$work/cron.out")"
grep -aq '^=== 20[0-9-]* [0-9:]* [-+0-9]* vordale 20 30 15 5' "$board/vordale.log" ||
  fail "the night's log has no dated head line"
grep -aq '^=== .* status 0' "$board/vordale.log" || fail "the night's log has no status line"
cp "$board/SFUSERS.DAT" "$work/after-first"
# A second run the same day keeps the first run's backup: two of them.
cron || fail "the second nightly job failed: $(cat "$work/cron.out")"
backups=$(find "$board" -name 'SFUSERS.DAT.[0-9]*' | sort)
[ "$(printf '%s\n' "$backups" | grep -c .)" = 2 ] || fail "two runs did not keep two backups: $backups"
cmp -s build/examples/board/SFUSERS.DAT "$(printf '%s\n' "$backups" | head -n 1)" ||
  fail "the first backup is not the user file before the first run"
cmp -s "$work/after-first" "$(printf '%s\n' "$backups" | tail -n 1)" ||
  fail "the second backup is not the user file after the first run"
# A lock held by another night: the run ends within its limit, with status 75.
exec 7>>"$board/vordale.log.lock"
flock 7
status=0
cron VORDALE_NIGHTLY_WAIT=1 timeout 120 || status=$?
exec 7>&-
[ "$status" = 75 ] || fail "a held lock ended the nightly job with $status, not 75"
grep -aq '^=== .* status 75 (another run held' "$board/vordale.log" || fail "no status line for the held lock"
# A bad night is told: no configuration, status 2 (mailed, or said on stderr for cron).
rm "$board/VORDALE.CFG"
status=0
cron || status=$?
[ "$status" = 2 ] || fail "a night without VORDALE.CFG ended with $status"
if ! command -v mail >/dev/null; then
  grep -q 'ended with status 2' "$work/cron.out" || fail "a bad night was not told"
  grep -q 'Configuration File NOT Found' "$work/cron.out" || fail "the night's lines were not told"
fi

# The log read safely: a name's ESC and C1 bytes never reach the terminal.
printf ' EVIL\033[2J\232RGEN\r\n' >>"$board/vordale.log"
run_block log >"$work/log.out"
! grep -q $'\033' "$work/log.out" || fail "an ESC passed the log filter"
grep -q 'EVIL?\[2JÜRGEN' "$work/log.out" || fail "the log was not converted"

# The logrotate file, with this board and an account that exists here, as the README
# says to put it in /etc/logrotate.d; logrotate -d changes nothing.
echo "--- logrotate -d (the packaged logrotate file, for the test's board)"
sed -e "s#/srv/bbs#$board#" -e 's/su bbs bbs/su nobody nogroup/' \
  "$root/usr/share/doc/vordale/examples/logrotate-vordale" >"$work/logrotate.conf"
said=$(logrotate -d -s "$work/logrotate.state" "$work/logrotate.conf" 2>&1) ||
  fail "logrotate -d: $said"
! printf '%s\n' "$said" | grep -qi 'error' || fail "logrotate -d: $said"
printf '%s\n' "$said" | grep -q "considering log $board/vordale.log" ||
  fail "logrotate -d did not consider the log: $said"

echo "--- dpkg -r vordale (in the private root)"
$private_dpkg -r vordale >/dev/null
[ ! -e "$root/usr/bin/vordale" ] && [ ! -e "$root/usr/share/man/man1/vordale.1.gz" ] ||
  fail "dpkg -r left files behind"

# The Windows zip: a README for Windows (CR LF, no Linux steps), the nightly batch
# file, and mkusers.exe making the sample's user file from its users.txt.
echo "--- the Windows zip"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$repo/out/vordale-$version-windows-x86_64.zip")
zip_dir=$work/zip/vordale-$version-windows-x86_64
for f in vordale.exe mkusers.exe vordale-nightly.cmd README.txt LICENSE.txt \
  sample-board/VORDALE.CFG sample-board/EXEMPT.TXT sample-board/users.txt sample-board/SFUSERS.DAT; do
  [ -f "$zip_dir/$f" ] || fail "the zip has no $f"
done
for f in README.txt vordale-nightly.cmd LICENSE.txt sample-board/users.txt; do
  ! grep -q $'[^\r]$' "$zip_dir/$f" && ! grep -q $'^$' "$zip_dir/$f" || fail "$f has a line without CR LF"
done
! grep -Eiq 'apt-get|cmake|cron|/srv|/usr' "$zip_dir/README.txt" || fail "README.txt holds Linux steps"
grep -q '^    schtasks /Create ' "$zip_dir/README.txt" || fail "README.txt has no Task Scheduler line"
grep -q "VORDALE $version" "$zip_dir/README.txt" || fail "README.txt does not carry the version"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
if [ -n "$wine" ]; then
  echo "--- mkusers.exe users.txt (under wine)"
  # The prefix that scripts/windows made, when it is there.
  prefix=$repo/build-windows/wineprefix
  [ -d "$prefix" ] || prefix=$work/wineprefix
  (cd "$zip_dir/sample-board" && WINEDEBUG=-all WINEPREFIX="$prefix" \
    "$wine" ../mkusers.exe users.txt MADE.DAT >/dev/null 2>&1 &&
    WINEPREFIX="$prefix" wineserver -w) || fail "mkusers.exe under wine"
  cmp -s "$zip_dir/sample-board/MADE.DAT" "$zip_dir/sample-board/SFUSERS.DAT" ||
    fail "mkusers.exe did not make the sample's SFUSERS.DAT from users.txt"
else
  echo "(no wine: mkusers.exe was not run)"
fi

run_block windows
[ -f build-windows/vordale.exe ] || fail "the Windows build made no vordale.exe"

run_block by-hand >"$work/by-hand.out" 2>&1 || fail "building by hand: $(tail -n 20 "$work/by-hand.out")"

[ "$state_before" = "$(system_state)" ] ||
  fail "the installed system's vordale changed: $(diff <(printf '%s\n' "$state_before") <(system_state))"
echo "README: every command ran as written; the installed system is as it was"
