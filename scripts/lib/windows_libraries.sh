# shellcheck shell=bash
# The Windows cross build's set-up, shared by scripts/test-windows and scripts/package-windows:
# libraries the Windows build links that Debian ships for Linux only, cross-built from Debian's own
# source packages with the same mingw-w64 compiler (each once per build folder, kept in
# BUILD/libraries, so a second run only checks that the source package has not changed), and the
# configure of the build folder.

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
# shellcheck source=scripts/lib/debian_sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_sources.sh"

# build_windows_xlsxwriter TOP BUILD
# libxlsxwriter as a static library in BUILD/libraries (include/, lib/libxlsxwriter.a), against
# the static zlib of libz-mingw-w64-dev. Debian's own build links the system's minizip and
# OpenSSL's MD5, which Debian has no mingw-w64 build of: here the copies in the same source
# package are compiled in (as upstream's default build does), and tmpfileplus as Debian does.
# Upstream's static mingw build defines USE_FILE32API, which makes minizip seek with a 32-bit long
# (a workbook would stop at 2 GiB); the flag is taken back, so that it seeks with fseeko64.
build_windows_xlsxwriter() {
  local top=$1 build=$2
  local work="$build/libraries-src" prefix="$build/libraries"
  local log="$work/libxlsxwriter-build.log"
  local zlib=/usr/x86_64-w64-mingw32/lib/libz.a
  install_missing_packages "${0##*/}" "/var/tmp/vellora-${0##*/}-apt.log" \
    libz-mingw-w64-dev dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    cmake ninja-build || return 1
  enable_debian_sources "${0##*/}" "/var/tmp/vellora-${0##*/}-apt.log" || return 1
  local version
  version=$(apt-cache showsrc libxlsxwriter 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
  if [ -z "$version" ]; then
    echo "${0##*/}: apt knows no source package libxlsxwriter" >&2
    return 1
  fi
  # The compiler and the flags take part too: a changed toolchain file rebuilds the library.
  local stamp
  stamp="libxlsxwriter $version $(sha256sum "$top/cmake/mingw-w64.cmake" | cut -c1-16) static-zlib-file64"
  if [ -f "$prefix/lib/libxlsxwriter.a" ] && [ "$(cat "$prefix/.libxlsxwriter.stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "== libxlsxwriter $version from Debian's sources, for mingw-w64 (once per build folder)"
  local started=$SECONDS
  rm -rf "$work/libxlsxwriter" "$prefix/include/xlsxwriter" "$prefix/include/xlsxwriter.h" \
    "$prefix/lib/libxlsxwriter.a" "$prefix/.libxlsxwriter.stamp"
  mkdir -p "$work/libxlsxwriter" "$prefix"
  # apt-get source unpacks into the current folder; _apt cannot write into a root-owned build
  # folder, which apt reports as a warning only.
  if ! (cd "$work/libxlsxwriter" && apt-get source -qq "libxlsxwriter=$version") >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "${0##*/}: apt-get source libxlsxwriter failed (its output: $log)" >&2
    return 1
  fi
  local src
  src=$(find "$work/libxlsxwriter" -mindepth 1 -maxdepth 1 -type d -name 'libxlsxwriter-*' | head -1)
  if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
    echo "${0##*/}: the libxlsxwriter source package has no CMakeLists.txt" >&2
    return 1
  fi
  if ! {
    cmake -S "$src" -B "$work/libxlsxwriter/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF \
      -DBUILD_EXAMPLES=OFF -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
      -DCMAKE_C_FLAGS=-UUSE_FILE32API &&
      cmake --build "$work/libxlsxwriter/build" -j 2 &&
      cmake --install "$work/libxlsxwriter/build"
  } >>"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "${0##*/}: building libxlsxwriter for mingw-w64 failed (its output: $log)" >&2
    return 1
  fi
  # The sources and objects are not needed again: the stamp says what the library was built from.
  rm -rf "$work/libxlsxwriter"
  echo "$stamp" >"$prefix/.libxlsxwriter.stamp"
  echo "${0##*/}: libxlsxwriter built in $((SECONDS - started)) s"
}

# build_windows_sqlite TOP BUILD
# SQLite as a static library in BUILD/libraries (include/sqlite3.h, lib/libsqlite3.a): Debian's
# source package holds SQLite's tree, from which its own make target writes the one-file
# amalgamation (a native build with tclsh), compiled here with the mingw-w64 compiler.
build_windows_sqlite() {
  local top=$1 build=$2
  local work="$build/libraries-src" prefix="$build/libraries"
  local log="$work/sqlite3-build.log"
  install_missing_packages "${0##*/}" "/var/tmp/vellora-${0##*/}-apt.log" \
    dpkg-dev gcc make tcl gcc-mingw-w64-x86-64-posix || return 1
  enable_debian_sources "${0##*/}" "/var/tmp/vellora-${0##*/}-apt.log" || return 1
  local version
  version=$(apt-cache showsrc sqlite3 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
  if [ -z "$version" ]; then
    echo "${0##*/}: apt knows no source package sqlite3" >&2
    return 1
  fi
  local flags="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0"
  local stamp
  stamp="sqlite3 $version $(sha256sum "$top/cmake/mingw-w64.cmake" | cut -c1-16) $flags"
  if [ -f "$prefix/lib/libsqlite3.a" ] && [ "$(cat "$prefix/.sqlite3.stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "== SQLite $version from Debian's sources, for mingw-w64 (once per build folder)"
  local started=$SECONDS
  rm -rf "$work/sqlite3" "$prefix/include/sqlite3.h" "$prefix/lib/libsqlite3.a" "$prefix/.sqlite3.stamp"
  mkdir -p "$work/sqlite3" "$prefix/include" "$prefix/lib"
  if ! (cd "$work/sqlite3" && apt-get source -qq "sqlite3=$version") >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "${0##*/}: apt-get source sqlite3 failed (its output: $log)" >&2
    return 1
  fi
  local src
  src=$(find "$work/sqlite3" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
  if [ -z "$src" ] || [ ! -f "$src/configure" ]; then
    echo "${0##*/}: the sqlite3 source package has no configure script" >&2
    return 1
  fi
  # shellcheck disable=SC2086  # $flags is a list of compiler options
  if ! {
    (cd "$src" && ./configure --disable-tcl && make sqlite3.c) &&
      x86_64-w64-mingw32-gcc-posix $flags -c "$src/sqlite3.c" -o "$work/sqlite3/sqlite3.o" &&
      x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3/sqlite3.o" &&
      cp "$src/sqlite3.h" "$prefix/include/"
  } >>"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "${0##*/}: building SQLite for mingw-w64 failed (its output: $log)" >&2
    return 1
  fi
  rm -rf "$work/sqlite3"
  echo "$stamp" >"$prefix/.sqlite3.stamp"
  echo "${0##*/}: SQLite built in $((SECONDS - started)) s"
}

# configure_windows_build TOP BUILD
# The libraries above, then CMake's configure of BUILD for mingw-w64 (Ninja, Release at -O2; with
# VELLORA_WERROR set, warnings are errors or not). Its output goes to BUILD/configure.log, shown
# when it fails.
configure_windows_build() {
  local top=$1 build=$2
  mkdir -p "$build"
  build_windows_xlsxwriter "$top" "$build" || return 1
  build_windows_sqlite "$top" "$build" || return 1
  # -O2, as the Linux build: at -O3 this GCC (12) warns of overlapping copies inside libstdc++'s
  # own string concatenation, which -Werror (VELLORA_WERROR=ON, as scripts/test sets it) turns
  # into a failed build.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    ${VELLORA_WERROR:+"-DVELLORA_WERROR=$VELLORA_WERROR"} \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; return 1; }
}
