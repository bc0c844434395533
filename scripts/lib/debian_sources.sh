# shellcheck shell=bash
# Debian's source packages (apt-get source): a deb-src entry beside the system's own apt source,
# same archive, suites and key. Sourced by the scripts that build a library from Debian's sources
# (the Windows cross build). Needs root only when the entry is missing.

debian_sources_entry=/etc/apt/sources.list.d/vellora-deb-src.sources

# enable_debian_sources WHO LOG
# Makes `apt-get source` work: writes the deb-src entry (from the deb entries of
# /etc/apt/sources.list.d/debian.sources, or of /etc/apt/sources.list) and updates the package
# lists, once. Returns 0 when source packages can be fetched afterwards.
enable_debian_sources() {
  local who=$1 log=$2
  # Already there: ours, or one written by hand or by the system's installer.
  # shellcheck disable=SC2016  # $(IDENTIFIER) is apt's own placeholder
  if [ -e "$debian_sources_entry" ] || apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null |
    grep -qx Sources; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: Debian's source packages are not in apt's sources, and adding them needs root" >&2
    return 1
  fi
  local entry
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: each stanza whose Types has deb becomes a deb-src stanza, the rest as written.
    entry=$(awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, lines, "\n"); types = ""; body = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/) types = lines[i]
          else if (lines[i] !~ /^#/) body = body lines[i] "\n"
        }
        if (types ~ /(^|[ \t])deb([ \t]|$)/) printf "Types: deb-src\n%s\n", body
      }' /etc/apt/sources.list.d/debian.sources)
  elif [ -e /etc/apt/sources.list ]; then
    entry=$(sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list)
    debian_sources_entry=/etc/apt/sources.list.d/vellora-deb-src.list
  fi
  if [ -z "$entry" ]; then
    echo "$who: no Debian apt source to add source packages beside" >&2
    return 1
  fi
  printf '%s\n' "$entry" >"$debian_sources_entry"
  echo "$who: added Debian's source packages to apt ($debian_sources_entry)"
  if ! DEBIAN_FRONTEND=noninteractive apt-get update -qq >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "$who: apt-get update failed after adding the source packages (apt's output: $log)" >&2
    return 1
  fi
}
