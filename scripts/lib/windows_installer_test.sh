# shellcheck shell=bash
# The Windows installer's test, sourced by scripts/test-windows: scripts/package-windows makes
# vellora-setup-VERSION.exe, which installs silently (/S) into a fresh Wine prefix of its own; the
# programs, the icon, the Start-menu entry and the uninstall key must be there, the zip must hold
# the same files, and the installed vellora-scan.exe must run; the uninstaller (/S) must then leave
# none of them.

# test_windows_installer TOP BUILD WINE64 WINESERVER
# Runs with the build folder's lock held (scripts/test-windows). Returns 0 when every check passed;
# each failed check is named on standard error.
test_windows_installer() {
  local top=$1 build=$2 wine64=$3 wineserver=$4
  local failed=0 out setup stage
  check() {  # check WHAT COMMAND...: WHAT is named when COMMAND fails
    local what=$1
    shift
    if ! "$@"; then
      echo "test-windows: installer: $what" >&2
      failed=1
    fi
  }
  out=$(VELLORA_WINDOWS_BUILD_LOCKED=1 "$top/scripts/package-windows" 2>&1) || {
    printf '%s\n' "$out" >&2
    echo "test-windows: installer: scripts/package-windows failed" >&2
    return 1
  }
  setup=$(printf '%s\n' "$out" | grep '/vellora-setup-[^/]*\.exe$' | tail -1)
  stage="${setup%/*}/$(basename "${setup%.exe}" | sed 's/^vellora-setup-/vellora-/')"
  if [ ! -f "$setup" ] || [ ! -d "$stage" ]; then
    echo "test-windows: installer: package-windows named no installer ($out)" >&2
    return 1
  fi

  # A prefix of its own, made anew each run (nothing left from an earlier install), with its own
  # wine server, ended on return.
  local prefix="$build/wineprefix-install"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (
    export WINEPREFIX="$prefix"
    "$wine64" wineboot --init >"$build/wineboot-install.log" 2>&1 </dev/null
    "$wineserver" -w
  )
  local program_files="$prefix/drive_c/Program Files/Vellora"
  local start_menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vellora.lnk"
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellora'
  # shellcheck disable=SC2317  # called through check
  in_prefix() { WINEPREFIX="$prefix" "$@" </dev/null; }
  # The installer and the uninstaller start helpers of their own (the uninstaller runs from a copy
  # in the temporary folder): done means every process of the prefix has ended.
  # shellcheck disable=SC2317
  run_to_end() { in_prefix "$wine64" "$@" && in_prefix "$wineserver" -w; }
  # shellcheck disable=SC2317
  no_key() { ! in_prefix "$wine64" reg query "$key" >/dev/null 2>&1; }

  check "the installer failed (/S)" run_to_end "$setup" /S
  # The zip holds what the installer installed (without its uninstaller), in a versioned folder.
  local zip unzipped="$build/package-unzipped" f
  zip=$(printf '%s\n' "$out" | grep '/vellora-[^/]*-windows-x64\.zip$' | tail -1)
  rm -rf "$unzipped"
  mkdir -p "$unzipped"
  # shellcheck disable=SC2317
  unpack() { (cd "$unzipped" && cmake -E tar xf "$zip" >/dev/null 2>&1); }
  check "the zip cannot be unpacked" unpack
  check "the zip's files differ from the installer's" \
    diff -r -x uninstall.exe "$program_files" "$unzipped/${stage##*/}"
  for f in "$stage"/*; do
    check "${f##*/} is not installed as packed" cmp -s "$f" "$program_files/${f##*/}"
  done
  check "no uninstaller" test -f "$program_files/uninstall.exe"
  check "no Start-menu entry" test -f "$start_menu"
  # The entry runs the window where the package has one, else vellora-scan.exe in a console.
  local target=vellora-scan.exe
  [ -f "$stage/vellora.exe" ] && target=vellora.exe
  # shellcheck disable=SC2317
  link_texts() {  # the link's texts, in the ANSI and the UTF-16 forms it holds
    x86_64-w64-mingw32-strings -a "$start_menu" && x86_64-w64-mingw32-strings -a -el "$start_menu"
  }
  check "the Start-menu entry does not name $target" \
    grep -qF "C:\\Program Files\\Vellora\\$target" <(link_texts)
  check "no uninstall key" in_prefix "$wine64" reg query "$key" /v UninstallString >/dev/null
  # Installed, vellora-scan.exe runs and prints the rows of its own folder.
  local rows
  rows=$(in_prefix "$wine64" 'C:\Program Files\Vellora\vellora-scan.exe' --depth 0 \
    'C:\Program Files\Vellora' 2>"$build/installed-scan.err")
  check "the installed vellora-scan.exe failed ($(cat "$build/installed-scan.err"))" test $? -eq 0
  check "the installed vellora-scan.exe printed no rows of its folder" \
    grep -qF "C:\\Program Files\\Vellora\\"$'\t' <<<"$rows"

  check "the uninstaller failed (/S)" run_to_end 'C:\Program Files\Vellora\uninstall.exe' /S
  check "files are left in Program Files\\Vellora" test ! -e "$program_files"
  check "the Start-menu entry is left" test ! -e "$start_menu"
  check "the uninstall key is left" no_key

  in_prefix "$wineserver" -k >/dev/null 2>&1
  in_prefix "$wineserver" -w >/dev/null 2>&1
  [ $failed -eq 0 ] && echo "test-windows: installer: installed, ran and uninstalled under Wine"
  return $failed
}
