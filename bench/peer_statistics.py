#!/usr/bin/python3
"""The peer of gdallib-info --stac --stac-statistics in bench/scale: osgeo.gdal computing the
same approximate statistics and histograms of every band of the listed files in one process.

    peer_statistics.py --files-from FILE

For each file and band: ComputeStatistics with approximation allowed (GDAL picks the smallest
overview that has enough pixels, else samples the band's blocks) and GetHistogram of 256
buckets from -0.5 to 255.5 (bytes; other types from the minimum to the maximum widened by half
a bucket) with approximation allowed. The answers go to stdout as one JSON line a file. GDAL's
PAM is turned off so that no .aux.xml is written beside the files, as the tool writes none.
"""

import json
import sys


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "--files-from":
        print(__doc__, file=sys.stderr)
        return 2
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
    with open(sys.argv[2], encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    for path in paths:
        ds = gdal.Open(path)
        bands = []
        for number in range(1, ds.RasterCount + 1):
            band = ds.GetRasterBand(number)
            minimum, maximum, mean, stddev = band.ComputeStatistics(True)
            if band.DataType == gdal.GDT_Byte:
                low, high = -0.5, 255.5
            else:
                half = (maximum - minimum) / (2 * 255) if maximum > minimum else 0.5
                low, high = minimum - half, maximum + half
            buckets = band.GetHistogram(low, high, 256, include_out_of_range=0, approx_ok=1)
            bands.append({"statistics": [minimum, maximum, mean, stddev], "histogram": buckets})
        print(json.dumps({"path": path, "bands": bands}))
        ds = None
    return 0


if __name__ == "__main__":
    sys.exit(main())
