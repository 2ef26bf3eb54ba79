#!/bin/sh
# changelog.sh CHANGELOG.md PACKAGE MAINTAINER REVISION: CHANGELOG.md as a Debian
# changelog on standard output, for /usr/share/doc/PACKAGE/changelog.Debian.gz. Each
# "## VERSION (YYYY-MM-DD)" starts an entry for VERSION-REVISION (the package's
# version); its paragraphs and "- " items become its "* " items.
set -eu
LC_ALL=C
export LC_ALL
awk -v package="$2" -v maintainer="$3" -v revision="$4" '
  function flush() {
    if (item != "") {
      n = split(item, words, " ")
      line = "  *"
      for (i = 1; i <= n; i++) {
        if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
        line = line " " words[i]
      }
      print line
      item = ""
    }
  }
  function close_entry() {
    flush()
    if (version != "") {
      cmd = "date -u -R -d " date " 2>/dev/null"
      stamp = ""
      cmd | getline stamp
      close(cmd)
      if (stamp == "") { print "changelog.sh: bad date " date > "/dev/stderr"; exit 1 }
      print ""
      print " -- " maintainer "  " stamp
    }
  }
  /^## / {
    close_entry()
    if (version != "") print ""
    version = $2
    date = $3
    gsub(/[()]/, "", date)
    if (date !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
      print "changelog.sh: no (YYYY-MM-DD) after " version > "/dev/stderr"; exit 1
    }
    print package " (" version "-" revision ") unstable; urgency=medium"
    print ""
    next
  }
  version == "" { next }
  /^[[:space:]]*$/ { flush(); next }
  /^- / { flush(); sub(/^- /, ""); item = $0; next }
  { sub(/^[[:space:]]+/, ""); item = (item == "" ? $0 : item " " $0) }
  END { close_entry() }
' "$1"
