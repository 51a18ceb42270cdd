#!/usr/bin/env bash
# Runs the example hosts on the bundled sample and checks what they report.
# Usage: check.sh DESCRIBE THREADED_READER SAMPLE_DIR
# SAMPLE_DIR is where the programs should find the sample by themselves (from their home).
set -euo pipefail
describe="$1" reader="$2" sample="$3"
out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
fail() { echo "examples: $*" >&2; cat "$out" >&2; exit 1; }

"$describe" > "$out" || fail "describe exited $?"
grep -qx "  coverage $sample/sample.tif" "$out" || fail "describe: no sample.tif coverage"
grep -qx "    crs     MORVANE/EPSG/32633 (WGS 84 / UTM zone 33N)" "$out" || fail "describe: CRS"
grep -qx "    band 4  UInt8" "$out" || fail "describe: band 4"
grep -qx "    grid    columns 0..63, rows 0..47" "$out" || fail "describe: grid"
grep -qx "      SENSOR=synthetic" "$out" || fail "describe: metadata"
[ "$(grep -c "^  coverage NETCDF:\"$sample/sample.nc\":" "$out")" -eq 3 ] || fail "describe: netCDF coverages"

# Three failures the library words alike, told apart by the host; GDAL's own messages reach
# the host's handler, not stderr.
folder="$(mktemp -d)"
trap 'rm -f "$out" "$err"; rm -rf "$folder"' EXIT
printf 'II*\0\377\377\377\377\377\377\377\377\377\377\377\377' > "$folder/broken.tif"
echo "not a raster" > "$folder/notes.txt"
rc=0; "$describe" /nonexistent/x.tif "$folder/notes.txt" "$folder/broken.tif" > "$out" 2> "$err" || rc=$?
[ "$rc" -eq 1 ] || fail "describe on failing inputs exited $rc"
opened="Given uri could not be opened in GDAL."
grep -qx "describe: /nonexistent/x.tif: $opened (unreadable: No such file or directory)" "$err" ||
  fail "describe: message for a missing file: $(cat "$err")"
grep -qx "describe: $folder/notes.txt: $opened (not a raster)" "$err" ||
  fail "describe: message for a file that is no raster: $(cat "$err")"
grep -q "^describe: $folder/broken.tif: $opened (broken: .*TIFF" "$err" ||
  fail "describe: message for a broken TIFF: $(cat "$err")"
! grep -q "^ERROR" "$err" || fail "describe: GDAL printed to stderr: $(cat "$err")"

"$reader" 8 > "$out" || fail "threaded_reader exited $?"
grep -qx "threaded_reader: 8 threads read 4 coverages each, 0 problem(s)" "$out" ||
  fail "threaded_reader: unexpected report"
echo "examples: describe and threaded_reader passed on $sample"
