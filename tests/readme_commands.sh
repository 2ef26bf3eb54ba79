#!/usr/bin/env bash
# Runs the commands of README.md and of the doc/ pages it links as written, the way a
# new sysop would follow them on a fresh Debian machine, as root: each block marked
# `<!-- run: NAME -->` is taken from the text itself and run, and what it promises is
# checked. The one word replaced is the board's directory, /srv/bbs, by a copy of the
# sample board. The first block (scripts/demo, scripts/test) is run or checked too.
# The installed system is never changed: the installs go into private places under a
# temporary directory (DESTDIR for `cmake --install`; for the Debian package a root of
# its own with its own dpkg database, apt and dpkg told to install there and the
# maintainer scripts given that root as DPKG_ROOT), so an installed vordale, its
# files, /etc/vordale, /var/log/vordale and the dpkg database are the same
# afterwards, which is checked at the end. apt-get waits for the dpkg lock; the
# private dpkg database has a lock that nothing else takes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
version=$(sed -n 's/^project(vordale VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project(VERSION) in CMakeLists.txt" >&2; exit 1; }
revision=$(sed -n 's/^set(VORDALE_DEBIAN_REVISION \([0-9]*\))/\1/p' CMakeLists.txt)
[ -n "$revision" ] || { echo "no VORDALE_DEBIAN_REVISION in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

fail() {
  echo "README check failed: $*" >&2
  exit 1
}

# The texts a sysop follows: the README and the pages it links.
texts=("$repo/README.md" "$repo"/doc/*.md)

# The lines of the fenced block after `<!-- run: NAME -->`, without their indent.
block() {
  awk -v name="$1" '
    $0 ~ "<!-- run: " name " -->" { want = 1; next }
    want && /^ *```/ { if (inside) exit; inside = 1; match($0, /^ */); indent = RLENGTH; next }
    want && inside { print substr($0, indent + 1) }
  ' "${texts[@]}"
}

# The board's directory replaced by the test's board.
on_board() { sed "s#/srv/bbs#$board#g"; }

# run_block NAME [SED-SCRIPT]: the block, with the board's directory replaced and
# the installed system kept out of reach by SED-SCRIPT.
run_block() {
  local name=$1 private=${2:-} text
  text=$(block "$name")
  [ -n "$text" ] || fail "no block '$name' in README.md or doc/"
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
    /usr/local/share/man/man1/vordale.1.gz /usr/local/share/man/man8/vordale-nightly.8.gz \
    /usr/local/bin/vordale-mkusers /etc/vordale /var/log/vordale /etc/logrotate.d/vordale; do
    if [ -e "$f" ]; then find "$f" -type f -exec md5sum {} +; else echo "no $f"; fi
  done
  # The timers a purge would take away.
  ls -l /etc/systemd/system/timers.target.wants/ 2>/dev/null | grep vordale || true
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
for f in /usr/local/bin/vordale /usr/local/bin/vordale-nightly /usr/local/bin/vordale-mkusers \
  /usr/local/share/man/man1/vordale.1.gz /usr/local/share/man/man1/vordale-mkusers.1.gz \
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
  grep -qF "\`$command\`" "${texts[@]}" || fail "README.md and doc/ no longer say: $command"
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

# The packages. The Debian one is installed as the README says, with apt, but into a
# root of its own: its dpkg database starts as a copy of the system's (so the
# libraries it depends on count as there, as they are), apt keeps its state and
# cache in private folders and reads none of the system's settings, dpkg installs
# below the root, and the maintainer scripts run with DPKG_ROOT set to it
# (--force-script-chrootless: the root holds no shell to chroot into). The
# recommended mailer is left out: installing it would need the network.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" \
  "$work/apt/state/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts" \
  "$work/apt/sources"
awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Package: vordale\n/' /var/lib/dpkg/status \
  >"$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
# Each package of the copy has a file list, empty: dpkg warns of none missing.
awk 'BEGIN { RS = "" } !/^Package: vordale\n/ {
  package = ""; arch = ""; same = 0
  n = split($0, f, "\n")
  for (i = 1; i <= n; i++) {
    if (f[i] ~ /^Package: /) package = substr(f[i], 10)
    if (f[i] ~ /^Architecture: /) arch = substr(f[i], 15)
    if (f[i] == "Multi-Arch: same") same = 1
  }
  print (same ? package ":" arch : package) ".list"
}' "$root/var/lib/dpkg/status" | (cd "$root/var/lib/dpkg/info" && xargs -r touch)
private_dpkg="dpkg --root=$root --log=$root/var/log/dpkg.log --force-script-chrootless"
private_apt="apt-get -q -o Dir::State::status=$root/var/lib/dpkg/status \
-o Dir::State=$work/apt/state -o Dir::Cache=$work/apt/cache -o Dir::Etc::Parts=$work/apt/parts \
-o Dir::Etc::SourceParts=$work/apt/sources -o Dir::Etc::SourceList=$work/apt/sources/none.list \
-o DPkg::Options::=--root=$root -o DPkg::Options::=--log=$root/var/log/dpkg.log \
-o DPkg::Options::=--force-script-chrootless -o APT::Sandbox::User=root \
-o DPkg::Lock::Timeout=600 --no-install-recommends -y"
run_block package "s#^apt install #$private_apt install #" >"$work/package.out" 2>&1 ||
  fail "the package block: $(tail -n 20 "$work/package.out")"
deb=out/vordale_${version}-${revision}_$arch.deb
[ -f "$deb" ] || fail "no $deb"
grep -qF "apt install ./$deb" README.md || fail "README.md does not install $deb with apt"
[ -f "out/vordale-$version-windows-x86_64.zip" ] || fail "no Windows zip"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' vordale)" = \
  "install ok installed $version-$revision" ] || fail "the package is not installed in the private root"
# The release builds, native and Windows, say nothing: no compiler warning.
! grep -E ':[0-9]+(:[0-9]+)?: warning:' "$work/package.out" || fail "scripts/package printed a warning"
echo "--- dpkg -c $deb"
dpkg -c "$deb" | awk '{ print "    " $6 }'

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

echo "--- vordale --help; man -w vordale vordale-nightly vordale-mkusers (in the private root)"
"$root/usr/bin/vordale" --help >/dev/null || fail "vordale --help"
"$root/usr/bin/vordale-nightly" --help >/dev/null || fail "vordale-nightly --help"
for page in 1/vordale 8/vordale-nightly 1/vordale-mkusers; do
  man -M "$root/usr/share/man" -w "${page#*/}" | grep -q "^$root/usr/share/man/man${page%/*}/${page#*/}.${page%/*}" ||
    fail "man -w ${page#*/}"
  # Every page as a reader sees it: configured (the version in place) and naming the
  # others where it should.
  said=$(MANWIDTH=80 man -M "$root/usr/share/man" "${page#*/}" 2>&1) || fail "man ${page#*/}: $said"
  ! grep -q '@[A-Z_]\+@' <<<"$said" || fail "man ${page#*/} holds an unconfigured @...@"
done
# The manual the README names in the checkout is the built page, configured.
grep -qF 'man -l build/generated/doc/vordale.1' README.md || fail "README.md: man -l"
said=$(MANWIDTH=80 man -l build/generated/doc/vordale.1 2>&1) || fail "man -l: $said"
! grep -q '@PROJECT' <<<"$said" || fail "man -l build/generated/doc/vordale.1 is not configured"
"$root/usr/bin/vordale-mkusers" examples/board/users.txt "$work/made.dat" ||
  fail "vordale-mkusers from the package"
cmp -s build/examples/board/SFUSERS.DAT "$work/made.dat" || fail "vordale-mkusers made another file"
for f in copyright changelog.Debian.gz changelog.gz README.md doc/field.md doc/log.md \
  examples/logrotate-board; do
  [ -f "$root/usr/share/doc/vordale/$f" ] || fail "the package has no /usr/share/doc/vordale/$f"
done
zcat "$root/usr/share/doc/vordale/changelog.Debian.gz" | sed -n 1p |
  grep -q "^vordale ($version-$revision) " ||
  fail "the changelog's first entry is not version $version-$revision"
conffiles=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' vordale | awk 'NF { print $1 }')
[ "$conffiles" = "$(printf '/etc/logrotate.d/vordale\n/etc/vordale/example.conf')" ] ||
  fail "the conffiles are not /etc/logrotate.d/vordale and /etc/vordale/example.conf: $conffiles"

# The unknown word: the usage screen, status 1, and one line on standard error naming
# the word and pointing at --help; -V is --version.
echo "--- vordale 20 30 15 5 -n; vordale -V"
status=0
"$root/usr/bin/vordale" 20 30 15 5 -n >"$work/word.out" 2>"$work/word.err" </dev/null || status=$?
[ "$status" = 1 ] || fail "an unknown word ended with $status"
grep -q 'NO WILDCARDS ARE ALLOWED' "$work/word.out" || fail "an unknown word: no usage screen"
[ "$(cat "$work/word.err")" = "vordale: '-n': an option, but not in this place (see vordale --help)" ] ||
  fail "an unknown word on standard error: $(cat "$work/word.err")"
[ "$("$root/usr/bin/vordale" -V | tr -d '\r')" = "vordale $version" ] || fail "vordale -V"

# The preview warns of an EXEMPT.TXT line that names nobody, quoted with its blank.
new_board
printf 'SYSOP \r\n' >"$board/EXEMPT.TXT"
(cd "$board" && "$root/usr/bin/vordale" -n 20 30 15 5 >"$work/exempt.out") ||
  fail "the preview with a stray blank in EXEMPT.TXT"
grep -q "^ DRY RUN: WARNING: EXEMPT.TXT line 1 names no user, so it exempts nobody:"$'\r'"\$" \
  "$work/exempt.out" || fail "no warning of an EXEMPT.TXT line that names nobody"
grep -q "^ DRY RUN:   'SYSOP '"$'\r'"\$" "$work/exempt.out" || fail "the stray line is not quoted"
! LC_ALL=C grep -av '^.\{0,79\}'$'\r''$' "$work/exempt.out" | grep -a 'DRY RUN' ||
  fail "a DRY RUN line longer than 79 characters"

# The timer by plain name: the README's commands, /etc and /var/log in the private
# root; the settings file pointed at the test's board; systemctl left to the machine
# (the instance's units are verified instead).
text=$(block timer)
printf '%s\n' "$text" | grep -qx 'cp /etc/vordale/example.conf /etc/vordale/main.conf' ||
  fail "the timer block does not copy the example settings"
printf '%s\n' "$text" | grep -q '^systemctl enable --now vordale-nightly@main.timer' ||
  fail "the timer block does not enable vordale-nightly@main.timer"
echo "--- README: timer (into the private root)"
printf '%s\n' "$text" | grep '^cp ' | sed "s#/etc/#$root/etc/#g" | bash -euo pipefail
sed -i -e "s#^VORDALE_BOARD=.*#VORDALE_BOARD=$board#" "$root/etc/vordale/main.conf"
grep -qx 'VORDALE_ARGS="20 30 15 5"' "$root/etc/vordale/main.conf" || fail "example.conf's numbers"
units=$root/usr/lib/systemd/system
[ -f "$units/vordale-nightly@.service" ] && [ -f "$units/vordale-nightly@.timer" ] ||
  fail "the package has no systemd units"
for key in ProtectSystem=strict LogsDirectory=vordale NoNewPrivileges=yes PrivateTmp=yes \
  EnvironmentFile=/etc/vordale/%i.conf Environment=VORDALE_LOG=/var/log/vordale/%i.log; do
  grep -qx "$key" "$units/vordale-nightly@.service" || fail "the service lacks $key"
done
# The start timeout lies above the nightly job's wait for another night's run.
timeout=$(sed -n 's/^TimeoutStartSec=\([0-9]*\)h$/\1/p' "$units/vordale-nightly@.service")
[ -n "$timeout" ] && [ $((timeout * 3600)) -gt 14400 ] || fail "TimeoutStartSec is not above 14400 s"
mkdir "$work/units"
sed -e "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" -e "s#/etc/vordale/#$root/etc/vordale/#g" \
  "$units/vordale-nightly@.service" >"$work/units/vordale-nightly@.service"
sed "s#/etc/vordale/#$root/etc/vordale/#g" "$units/vordale-nightly@.timer" \
  >"$work/units/vordale-nightly@.timer"
if command -v systemd-analyze >/dev/null; then
  echo "--- systemd-analyze verify vordale-nightly@main.service vordale-nightly@main.timer"
  said=$(cd "$work/units" && MANPATH=$root/usr/share/man systemd-analyze verify \
    "$work/units/vordale-nightly@main.service" "$work/units/vordale-nightly@main.timer" 2>&1) ||
    fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  # The sandbox as tight as before the board left the instance's name: 2.7 or better.
  if exposure=$(systemd-analyze security --offline=yes "$work/units/vordale-nightly@main.service" 2>&1); then
    level=$(printf '%s\n' "$exposure" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    echo "    exposure level $level"
    awk -v l="$level" 'BEGIN { exit !(l != "" && l <= 2.7) }' || fail "systemd-analyze security: $level"
  fi
else
  echo "(no systemd-analyze on this machine: the units' syntax was not verified)"
fi

# A night as the service runs it: the settings file's variables, the log where the
# unit puts it (LogsDirectory: the directory is made root's, 0755).
# The service's ExecStart, its variables from the settings file, split as systemd
# splits them.
service_night() {
  (
    set -a
    . "$root/etc/vordale/main.conf"
    set +a
    # shellcheck disable=SC2086
    setsid env VORDALE_LOG="$root/var/log/vordale/main.log" "$root/usr/bin/vordale-nightly" \
      ${VORDALE_NIGHTLY_OPTIONS:-} "$VORDALE_BOARD" $VORDALE_ARGS </dev/null >"$work/unit.out" 2>&1
  )
}
echo "--- a night as vordale-nightly@main.service runs it"
# A fresh board: the stray EXEMPT.TXT line above would make the night's preview warn.
new_board
mkdir -p -m 0755 "$root/var/log/vordale"
service_night || fail "the service's night: $(cat "$work/unit.out")"
grep -aq '^=== .* status 0' "$root/var/log/vordale/main.log" || fail "no night in /var/log/vordale/main.log"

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

# The log read safely: a name's ESC and C1 bytes never reach the terminal. The
# README reads the timer's log, in the private root here.
printf ' EVIL\033[2J\232RGEN\r\n' >>"$root/var/log/vordale/main.log"
run_block log "s#/var/log/vordale/#$root/var/log/vordale/#g" >"$work/log.out"
! grep -q $'\033' "$work/log.out" || fail "an ESC passed the log filter"
grep -q 'EVIL?\[2JÜRGEN' "$work/log.out" || fail "the log was not converted"

# The shipped logrotate file covers the timers' logs where the unit writes them:
# logrotate -d considers the night's log and changes nothing, then a forced rotation
# moves it aside, and the next night starts a new one.
echo "--- logrotate -d; logrotate -f (the package's /etc/logrotate.d/vordale, in the private root)"
[ -f "$root/etc/logrotate.d/vordale" ] || fail "the package has no /etc/logrotate.d/vordale"
! grep -q '^[[:space:]]*su ' "$root/etc/logrotate.d/vordale" || fail "the logrotate file needs su"
sed "s#/var/log/vordale/#$root/var/log/vordale/#g" "$root/etc/logrotate.d/vordale" >"$work/logrotate.conf"
before=$(md5sum "$root/var/log/vordale/main.log")
said=$(logrotate -d -s "$work/logrotate.state" "$work/logrotate.conf" 2>&1) || fail "logrotate -d: $said"
! printf '%s\n' "$said" | grep -qi 'error' || fail "logrotate -d: $said"
printf '%s\n' "$said" | grep -q "considering log $root/var/log/vordale/main.log" ||
  fail "logrotate -d did not consider the timer's log: $said"
[ "$before" = "$(md5sum "$root/var/log/vordale/main.log")" ] || fail "logrotate -d changed the log"
said=$(logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" 2>&1) || fail "logrotate -f: $said"
[ -f "$root/var/log/vordale/main.log.1" ] && [ ! -e "$root/var/log/vordale/main.log" ] ||
  fail "logrotate -f did not rotate the timer's log: $(ls -l "$root/var/log/vordale")"
new_board
service_night || fail "the night after the rotation: $(cat "$work/unit.out")"
grep -aq '^=== .* status 0' "$root/var/log/vordale/main.log" || fail "no new log after the rotation"

# The example for a cron job's log in the board's directory, with this board and an
# account that exists here.
echo "--- logrotate -d (the example for a log in the board's directory)"
sed -e "s#/srv/bbs#$board#" -e 's/su bbs bbs/su nobody nogroup/' \
  "$root/usr/share/doc/vordale/examples/logrotate-board" >"$work/logrotate-board.conf"
said=$(logrotate -d -s "$work/logrotate.state" "$work/logrotate-board.conf" 2>&1) ||
  fail "logrotate -d: $said"
! printf '%s\n' "$said" | grep -qi 'error' || fail "logrotate -d: $said"
printf '%s\n' "$said" | grep -q "considering log $board/vordale.log" ||
  fail "logrotate -d did not consider the board's log: $said"

# Remove keeps the conffiles; purge removes them and what the timers made (the
# settings, the logs, an enabled timer), and leaves the board's own files.
echo "--- apt-get remove vordale; apt-get purge vordale (in the private root)"
mkdir -p "$root/etc/systemd/system/timers.target.wants"
ln -s /usr/lib/systemd/system/vordale-nightly@.timer \
  "$root/etc/systemd/system/timers.target.wants/vordale-nightly@main.timer"
board_files=$(cd "$board" && ls)
$private_apt remove vordale >"$work/remove.out" 2>&1 || fail "apt-get remove: $(tail "$work/remove.out")"
[ ! -e "$root/usr/bin/vordale" ] && [ ! -e "$root/usr/share/man/man1/vordale.1.gz" ] ||
  fail "apt-get remove left files behind"
[ -f "$root/etc/logrotate.d/vordale" ] && [ -f "$root/etc/vordale/main.conf" ] ||
  fail "apt-get remove took the configuration"
$private_apt purge vordale >"$work/purge.out" 2>&1 || fail "apt-get purge: $(tail "$work/purge.out")"
for f in /etc/logrotate.d/vordale /etc/vordale /var/log/vordale \
  /etc/systemd/system/timers.target.wants/vordale-nightly@main.timer; do
  [ ! -e "$root$f" ] && [ ! -L "$root$f" ] || fail "apt-get purge left $f"
done
[ -z "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' vordale 2>/dev/null |
  grep -v '^unknown ok not-installed$' || true)" ] || fail "the purged package is still known"
[ "$board_files" = "$(cd "$board" && ls)" ] || fail "the purge touched the board"

# The Windows zip: a README for Windows (CR LF, no Linux steps), the nightly job,
# and mkusers.exe making the sample's user file from its users.txt.
echo "--- the Windows zip"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$repo/out/vordale-$version-windows-x86_64.zip")
zip_dir=$work/zip/vordale-$version-windows-x86_64
for f in vordale.exe mkusers.exe vordale-nightly.exe README.txt LICENSE.txt \
  sample-board/VORDALE.CFG sample-board/EXEMPT.TXT sample-board/users.txt sample-board/SFUSERS.DAT; do
  [ -f "$zip_dir/$f" ] || fail "the zip has no $f"
done
for f in README.txt LICENSE.txt sample-board/users.txt; do
  ! grep -q $'[^\r]$' "$zip_dir/$f" && ! grep -q $'^$' "$zip_dir/$f" || fail "$f has a line without CR LF"
done
! grep -Eiq 'apt-get|cmake|cron|/srv|/usr' "$zip_dir/README.txt" || fail "README.txt holds Linux steps"
grep -q '^    schtasks /Create ' "$zip_dir/README.txt" || fail "README.txt has no Task Scheduler line"
grep -q "VORDALE $version" "$zip_dir/README.txt" || fail "README.txt does not carry the version"
# Its paragraphs wrapped (only a command may run long), and the undo in its summary.
! tr -d '\r' <"$zip_dir/README.txt" | grep -v '^    ' | grep '.\{86\}' ||
  fail "README.txt has a line of text longer than 85 characters"
grep -q '^    vordale.exe --undo ' "$zip_dir/README.txt" || fail "README.txt's summary has no --undo"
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
  # Asked wrongly, it names itself as the zip has it.
  said=$(cd "$zip_dir" && WINEDEBUG=-all WINEPREFIX="$prefix" "$wine" mkusers.exe 2>&1 | tr -d '\r' || true)
  grep -q '^usage: mkusers LIST OUT$' <<<"$said" || fail "mkusers.exe names itself: $said"
else
  echo "(no wine: mkusers.exe was not run)"
fi

run_block windows
[ -f build-windows/vordale.exe ] || fail "the Windows build made no vordale.exe"

run_block by-hand >"$work/by-hand.out" 2>&1 || fail "building by hand: $(tail -n 20 "$work/by-hand.out")"

[ "$state_before" = "$(system_state)" ] ||
  fail "the installed system's vordale changed: $(diff <(printf '%s\n' "$state_before") <(system_state))"
echo "README: every command ran as written; the installed system is as it was"
