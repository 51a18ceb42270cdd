#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds a host program against it with CMake
# (find_package) and with pkg-config, moves the installed tree, and runs both programs with
# MORVANE_HOME unset. Usage: check.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build="$1" src="$2" work="$3"
rm -rf "$work"; mkdir -p "$work"
prefix="$work/home"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$(cd "$prefix" && ls -d lib* | head -1)
# The library's own units stay out of the installed headers and the installed library's ABI.
[ ! -e "$prefix/include/gdallib/internal" ]
if grep -rl 'gdallib/internal/' "$prefix/include"; then
  echo "installed headers include the library's internal ones" >&2; exit 1
fi
/usr/bin/python3 "$src/tests/check_exported_symbols.py" "$prefix/$libdir/libgdallib.so" \
  > "$work/symbols.log" 2>&1 || { cat "$work/symbols.log"; exit 1; }
cmake -S "$src/tests/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release > "$work/configure.log"
cmake --build "$work/build" > "$work/build.log"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
  g++ -std=c++17 -o "$work/consumer-pc" "$src/tests/consumer/main.cpp" \
      $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs gdallib)
mv "$prefix" "$work/moved"
for prog in "$work/build/consumer" "$work/consumer-pc"; do
  env -u MORVANE_HOME LD_LIBRARY_PATH="$work/moved/$libdir" "$prog" "$work/moved" "$work"
done
# The installed gdallib-info runs from the moved home without LD_LIBRARY_PATH and describes the
# bundled sample found under that home.
if [ -x "$work/moved/bin/gdallib-info" ]; then
  env -u MORVANE_HOME -u LD_LIBRARY_PATH "$work/moved/bin/gdallib-info" > "$work/info.txt"
  grep -q "^  coverage  $work/moved/share/gdallib/sample/sample.tif\$" "$work/info.txt"
  [ "$(grep -c '^  coverage  NETCDF:' "$work/info.txt")" -eq 3 ]
fi
