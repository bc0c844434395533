# shellcheck shell=bash
# Installing Debian packages a script needs; sourced by scripts/setup, scripts/testlab and
# scripts/test-windows.

# install_missing_packages WHO LOG PACKAGE...
# Installs those of PACKAGE... that are not installed yet (without recommends); apt's output goes
# to LOG, whose end is shown when it fails. Needs root only when something is missing. Returns 0
# when every package is installed afterwards; WHO names the caller in messages.
install_missing_packages() {
  local who=$1 log=$2 p rc=0 rcd_made=0
  shift 2
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: these packages are missing and installing them needs root: ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing ${missing[*]}"
  # Package scripts must not start daemons (smbd, nmbd, samba) on the real interfaces.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d && rcd_made=1
  fi
  {
    DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  } >"$log" 2>&1 || rc=$?
  if [ "$rcd_made" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  if [ $rc -ne 0 ]; then
    tail -20 "$log" >&2
    echo "$who: installing ${missing[*]} failed (apt's output: $log)" >&2
  fi
  return $rc
}
