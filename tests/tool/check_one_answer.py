#!/usr/bin/python3
"""Checks that gdallib-info gives one answer whatever the jobs and the shares.

    /usr/bin/python3 check_one_answer.py PATH/TO/gdallib-info

One corpus, made with osgeo.gdal in a temporary folder: the scan folder of
check_collections.py (side files, VRTs over rasters of the same folder, a netCDF of three
sub-datasets, a non-raster, a broken TIFF, a link to nothing), an SRTMHGT .hgt.zip (an archive
a driver takes whole), a .zip of rasters with a side file, a sub-folder, a raster with GCPs and
one with a colour table and overviews. Each format's
output at --jobs 1, 2 and 8, and the union of --shard shares in input order, must be byte for
byte the same, with the same exit status. Ends with "N passed, M failed".
"""

import os
import subprocess
import sys
import unittest
import zipfile

import check_collections as cc
from check_shards import input_hash
from osgeo import gdal, osr

JOBS = ("1", "2", "8")
SHARES = 3


def make_hgt_zip(folder):
    """N10W110.hgt.zip: an SRTM tile zipped, which GDAL's SRTMHGT driver opens as it is."""
    mem = gdal.GetDriverByName("MEM").Create("", 1201, 1201, 1, gdal.GDT_Int16)
    mem.SetGeoTransform((-110 - 0.5 / 1200, 1 / 1200, 0, 11 + 0.5 / 1200, 0, -1 / 1200))
    hgt = os.path.join(folder, "N10W110.hgt")
    gdal.GetDriverByName("SRTMHGT").CreateCopy(hgt, mem)
    mem = None
    path = hgt + ".zip"
    with zipfile.ZipFile(path, "w") as z:
        z.write(hgt, "N10W110.hgt")
    os.remove(hgt)
    return path


def make_raster_zip(folder):
    """tiles.zip: two GeoTIFFs, one with a mask and an .aux.xml side file."""
    inner = os.path.join(folder, "zip-src")
    os.makedirs(inner)
    cc.make_tif(os.path.join(inner, "b.tif"))
    cc.make_tif_with_side_files(inner)
    path = os.path.join(folder, "tiles.zip")
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(os.listdir(inner)):
            z.write(os.path.join(inner, name), name)
    for name in os.listdir(inner):
        os.remove(os.path.join(inner, name))
    os.rmdir(inner)
    return path


def make_described_extras(folder):
    """gcps.tif (ground control points in WGS 84) and palette.tif (a colour table, overviews in an
    .ovr side file, a band description and metadata): what a describe reads per band and per
    coverage besides the pixels."""
    tif = gdal.GetDriverByName("GTiff")
    ds = tif.Create(os.path.join(folder, "gcps.tif"), 20, 10, 1, gdal.GDT_Byte)
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    ds.SetGCPs([gdal.GCP(10 + c / 20, 50 - r / 10, 0, c, r) for c, r in ((0, 0), (20, 0), (0, 10))], wgs84)
    ds = None
    path = os.path.join(folder, "palette.tif")
    ds = tif.Create(path, 32, 32, 1, gdal.GDT_Byte)
    table = gdal.ColorTable()
    table.SetColorEntry(1, (255, 0, 0, 255))
    ds.GetRasterBand(1).SetColorTable(table)
    ds.GetRasterBand(1).SetDescription("classes")
    ds.GetRasterBand(1).SetMetadataItem("CLASS_1", "built")
    ds = None
    ds = gdal.Open(path)  # read-only: the overviews go to palette.tif.ovr
    ds.BuildOverviews("NEAREST", [2, 4])
    ds = None


class OneAnswer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(cc.WORK, "corpus")
        cc.make_scan_folder(cls.folder)
        make_hgt_zip(cls.folder)
        make_raster_zip(cls.folder)
        make_described_extras(cls.folder)
        cls.hgt = os.path.join(cls.folder, "N10W110.hgt.zip")

    def assertSameAnswers(self, runs):
        """`runs`: (label, (rc, out)) pairs, all alike as the first."""
        first_label, first = runs[0]
        for label, answer in runs[1:]:
            with self.subTest(run=label):
                self.assertEqual(answer[0], first[0], f"exit status of {label} against {first_label}")
                self.assertEqual(answer[1], first[1], f"output of {label} against {first_label}")

    def test_every_job_count_gives_the_same_output(self):
        for form in (["--jsonl"], ["--stac"], ["--json"], []):
            with self.subTest(form=form or "text"):
                runs = [(f"-j {j}", cc.run_tool(*form, "-r", "-j", j, self.folder)[:2]) for j in JOBS]
                self.assertSameAnswers(runs)

    def test_an_archive_a_driver_takes_whole_is_one_raster_at_any_jobs(self):
        for j in (*JOBS, None):
            jobs = ["-j", j] if j else []
            with self.subTest(jobs=j or "default"):
                rc, out, err = cc.run_tool("--jsonl", "-r", *jobs, self.hgt)
                self.assertEqual(rc, 0, err)
                entry, = cc.lines_of(out)
                self.assertEqual(entry["input"], self.hgt)
                self.assertEqual(entry["coverages"][0]["driver"], "SRTMHGT File Format")

    def test_the_union_of_the_shares_is_the_whole_run(self):
        for form in (["--jsonl"], ["--stac"]):
            with self.subTest(form=form):
                rc, whole, err = cc.run_tool(*form, "-r", "-j", "1", self.folder)
                for j in ("1", "8"):
                    shares = [cc.run_tool(*form, "-r", "-j", j, "--shard", f"{i}/{SHARES}", self.folder)
                              for i in range(SHARES)]
                    # Each line goes to the share of its input; within a share, in input order.
                    union = []
                    lines = [out.splitlines(keepends=True) for _, out, _ in shares]
                    at = [0] * SHARES
                    for line in whole.splitlines(keepends=True):
                        entry = cc.lines_of(line)[0]
                        key = entry["input"] if "input" in entry else entry["properties"]["gdallib:input"]
                        share = input_hash(key) % SHARES
                        if at[share] < len(lines[share]):
                            union.append(lines[share][at[share]])
                            at[share] += 1
                    self.assertEqual(at, [len(l) for l in lines], f"-j {j}: lines no whole-run line matches")
                    self.assertEqual(b"".join(union), whole, f"-j {j}")
                    self.assertEqual(max(s[0] for s in shares), rc, f"-j {j}")


def main():
    return cc.run_cases("check_one_answer.py", (OneAnswer,))


if __name__ == "__main__":
    sys.exit(main())
