#!/usr/bin/python3
"""Checks gdallib-info on collections: streams, parallel jobs, folder and S3-prefix scans,
lists of inputs, GDAL's messages per input, and an interrupted stream.

    /usr/bin/python3 check_collections.py PATH/TO/gdallib-info

Makes its rasters with osgeo.gdal in a temporary folder. The S3 case starts s3rver (from
tests/s3/node_modules) on a free port of 127.0.0.1 and stops it by its process id; it is
skipped when Node.js or s3rver is missing. Ends with "N passed, M failed"; the exit status is
non-zero when anything failed.
"""

import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.parse
import zipfile

from osgeo import gdal, osr

gdal.UseExceptions()

TOOL = None
WORK = None
HERE = os.path.dirname(os.path.abspath(__file__))
S3RVER = os.path.join(HERE, "..", "s3", "node_modules", ".bin", "s3rver")
TIMEOUT = 120

FOLDER_MESSAGE = "Input is a folder; give -r (--recursive) to describe the rasters under it."
OPEN_FAILED = "Given uri could not be opened in GDAL."
LIST_FAILED = "Could not list the folder or S3 prefix."
FOLDER_UNREADABLE = "Could not list the folder."
WORKER_ENDED = "The worker process describing this input ended."
ARCHIVE_MESSAGE = "Input is an archive; give -r (--recursive) to describe the rasters in it."
ARCHIVE_LIST_FAILED = "Could not list the archive."


def run_tool(*args, stdin=None, env=None):
    proc = subprocess.run([TOOL, *args], capture_output=True, timeout=TIMEOUT, input=stdin, env=env)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def lines_of(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def name_bytes(obj, key):
    """The exact bytes of the name obj[key]: its percent-encoded KEY_bytes when it is not UTF-8."""
    if key + "_bytes" in obj:
        return urllib.parse.unquote_to_bytes(obj[key + "_bytes"])
    return obj[key].encode("utf-8")


def srs_wkt(epsg):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    return srs.ExportToWkt()


def make_tif(path, size=16, epsg=32633, mask=False):
    ds = gdal.GetDriverByName("GTiff").Create(path, size, size, 1, gdal.GDT_Byte)
    ds.SetGeoTransform((500000, 10, 0, 5000000, 0, -10))
    ds.SetProjection(srs_wkt(epsg))
    ds.GetRasterBand(1).Fill(7)
    if mask:
        ds.CreateMaskBand(gdal.GMF_PER_DATASET)
    ds = None
    return path


def tif_bytes(size=16):
    path = make_tif(os.path.join(WORK, "bytes.tif"), size)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def make_tif_with_side_files(folder):
    """a.tif in `folder` with its side files a.tif.msk (a mask) and a.tif.aux.xml (metadata
    NOTE in the domain PAMDOMAIN)."""
    gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO")
    try:
        make_tif(os.path.join(folder, "a.tif"), mask=True)
    finally:
        gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)
    ds = gdal.Open(os.path.join(folder, "a.tif"))
    ds.SetMetadataItem("NOTE", "in the side file", "PAMDOMAIN")
    ds = None


def side_file_bytes():
    """The bytes of make_tif_with_side_files's files, by name."""
    folder = tempfile.mkdtemp(prefix="sides-", dir=WORK)
    make_tif_with_side_files(folder)
    out = {}
    for name in ("a.tif", "a.tif.msk", "a.tif.aux.xml"):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    shutil.rmtree(folder)
    return out


def make_netcdf(path):
    nc = gdal.GetDriverByName("netCDF").CreateMultiDimensional(path)
    root = nc.GetRootGroup()
    dy = root.CreateDimension("y", None, None, 4)
    dx = root.CreateDimension("x", None, None, 5)
    for name in ("u", "v", "w"):
        var = root.CreateMDArray(name, [dy, dx], gdal.ExtendedDataType.Create(gdal.GDT_Float32))
        var.Write(bytes(4 * 5 * 4))
    del var, dx, dy, root, nc
    return path


def make_scan_folder(folder):
    """A folder of GeoTIFFs, a netCDF with three sub-datasets, a raster with a .msk side file
    and an .aux.xml, a name that begins like a raster's without being its side file, a VRT over
    two tiles, a VRT over a GeoTIFF of the same stem, a chain of VRTs whose names begin like
    each other's, a non-raster file, a broken TIFF, a link to nothing, a sub-folder and a
    symbolic-link loop."""
    os.makedirs(os.path.join(folder, "sub"))
    for i in range(12):
        make_tif(os.path.join(folder, f"tile_{i:02d}.tif"), 8 + i, (32633, 4326, 3857)[i % 3])
    make_netcdf(os.path.join(folder, "vars.nc"))
    make_tif_with_side_files(folder)
    make_tif(os.path.join(folder, "a.copy.tif"))  # begins with "a." but a.tif does not list it
    gdal.BuildVRT(os.path.join(folder, "mosaic.vrt"),
                  [os.path.join(folder, "tile_00.tif"), os.path.join(folder, "tile_03.tif")])
    # A VRT's sources are rasters of their own, also when their names begin like the VRT's.
    make_tif(os.path.join(folder, "dem.tif"))
    gdal.Translate(os.path.join(folder, "dem.vrt"), os.path.join(folder, "dem.tif"), format="VRT")
    make_tif(os.path.join(folder, "c.b.x.tif"))
    gdal.BuildVRT(os.path.join(folder, "c.b.vrt"), [os.path.join(folder, "c.b.x.tif")])
    gdal.BuildVRT(os.path.join(folder, "c.vrt"), [os.path.join(folder, "c.b.vrt")])
    os.symlink("nothing-here.tif", os.path.join(folder, "gone.tif"))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not a raster\n")
    with open(os.path.join(folder, "broken.tif"), "wb") as f:
        f.write(b"II*\x00" + b"\xff" * 60)
    make_tif(os.path.join(folder, "sub", "inner.tif"))
    os.symlink("..", os.path.join(folder, "sub", "loop"))
    for side in ("a.tif.msk", "a.tif.aux.xml"):
        assert os.path.isfile(os.path.join(folder, side)), side
    # The rasters of the scan, in its order: names sorted, a sub-folder at its name's place.
    return sorted(["a.copy.tif", "a.tif", "broken.tif", "c.b.vrt", "c.b.x.tif", "c.vrt",
                   "dem.tif", "dem.vrt", "gone.tif", "mosaic.vrt", "vars.nc"] +
                  [f"tile_{i:02d}.tif" for i in range(12)] + ["sub/inner.tif"],
                  key=lambda n: n.split("/"))


class Scan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORK, "scan")
        cls.expected = [os.path.join(cls.folder, n) for n in make_scan_folder(cls.folder)]
        cls.serial = run_tool("--jsonl", "--jobs", "1", "-r", cls.folder)

    def test_jobs_8_stream_equals_jobs_1_byte_for_byte(self):
        for form in (["--jsonl"], []):
            with self.subTest(form=form or "text"):
                one = self.serial if form else run_tool("--jobs", "1", "-r", self.folder)
                # Several runs: a wrong order would show in some of them.
                for _ in range(3):
                    eight = run_tool(*form, "--jobs", "8", "-r", self.folder)
                    self.assertEqual(eight[1], one[1])
                    self.assertEqual((eight[0], eight[2]), (one[0], one[2]))

    def test_each_raster_once_side_files_and_non_rasters_skipped(self):
        rc, out, err = self.serial
        entries = lines_of(out)
        self.assertEqual([e["input"] for e in entries], self.expected)
        self.assertEqual(rc, 1, err)  # the broken TIFF and the link to nothing
        by_name = {os.path.relpath(e["input"], self.folder): e for e in entries}
        for name, entry in by_name.items():
            with self.subTest(name=name):
                if name == "gone.tif":
                    self.assertEqual(entry["error"], OPEN_FAILED)
                elif name == "broken.tif":
                    self.assertEqual(entry["error"], OPEN_FAILED)
                    self.assertIsNotNone(entry["detail"])
                else:
                    self.assertIsNone(entry["error"], entry)
        self.assertEqual(len(by_name["vars.nc"]["coverages"]), 3)
        a_files = by_name["a.tif"]["coverages"][0]["files"]
        for side in ("a.tif.msk", "a.tif.aux.xml"):
            self.assertIn(os.path.join(self.folder, side), a_files)
        # A VRT's sources stay rasters of their own.
        vrt_files = by_name["mosaic.vrt"]["coverages"][0]["files"]
        self.assertIn(os.path.join(self.folder, "tile_00.tif"), vrt_files)
        self.assertIn("tile_00.tif", by_name)

    def test_summary_counts_skipped_files(self):
        rc, _, err = run_tool("--jsonl", "--progress", "-r", self.folder)
        self.assertEqual(rc, 1)
        summary = err.strip().splitlines()[-1]
        self.assertRegex(summary, r"^gdallib-info: 24 inputs, 24 coverages, 2 failed, 3 skipped "
                                  r"\(2 side files, 1 not rasters\), [0-9.]+ s$")
        rc, _, err = run_tool("--jsonl", "--quiet", "--progress", "-r", self.folder)
        self.assertNotIn("skipped", err)

    def test_json_document_holds_the_stream_objects(self):
        rc, out, _ = run_tool("--json", "-r", self.folder)
        self.assertEqual(json.loads(out)["inputs"], lines_of(self.serial[1]))

    def test_folder_without_recursive_fails_and_names_the_option(self):
        rc, out, err = run_tool("--jsonl", self.folder, self.expected[0])
        self.assertEqual(rc, 1)
        folder, raster = lines_of(out)
        self.assertEqual(folder["error"], FOLDER_MESSAGE)
        self.assertIn("--recursive", folder["error"])
        self.assertIsNone(raster["error"])


class Archives(unittest.TestCase):
    """Rasters inside .zip, .tar, .tar.gz and .tgz files: a scan walks them like folders."""

    ARCHIVES = {"tiles.zip": "/vsizip/", "tiles.tar": "/vsitar/", "tiles.tar.gz": "/vsitar/",
                "tiles.tgz": "/vsitar/"}
    # The rasters of each archive, in walk order; a.tif.aux.xml is a.tif's side file and
    # notes.txt no raster.
    MEMBERS = ["a.tif", "b.tif", "sub/c.tif"]

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORK, "archives")
        content = os.path.join(WORK, "archive-content")
        os.makedirs(os.path.join(content, "sub"))
        os.makedirs(cls.folder)
        for name in ("a.tif", "b.tif", "sub/c.tif"):
            make_tif(os.path.join(content, name))
        ds = gdal.Open(os.path.join(content, "a.tif"))
        ds.SetMetadataItem("NOTE", "in the side file", "PAMDOMAIN")
        ds = None
        with open(os.path.join(content, "notes.txt"), "w") as f:
            f.write("not a raster\n")
        names = ["a.tif", "a.tif.aux.xml", "b.tif", "notes.txt", "sub/c.tif"]
        with zipfile.ZipFile(os.path.join(cls.folder, "tiles.zip"), "w") as z:
            for n in names:
                z.write(os.path.join(content, n), n)
        for archive, mode in (("tiles.tar", "w"), ("tiles.tar.gz", "w:gz"), ("tiles.tgz", "w:gz")):
            with tarfile.open(os.path.join(cls.folder, archive), mode) as t:
                for n in names:
                    t.add(os.path.join(content, n), n)
        with open(os.path.join(cls.folder, "broken.zip"), "wb") as f:
            f.write(b"PK\x03\x04" + b"\xff" * 60)
        make_tif(os.path.join(cls.folder, "plain.tif"))
        cls.expected = [os.path.join(cls.folder, "plain.tif")]
        for archive in sorted(cls.ARCHIVES):
            cls.expected += [cls.ARCHIVES[archive] + os.path.join(cls.folder, archive, m) for m in cls.MEMBERS]
        cls.serial = run_tool("--jsonl", "--jobs", "1", "-r", "--progress", cls.folder)

    def test_archives_are_walked_like_folders(self):
        rc, out, err = self.serial
        self.assertEqual(rc, 1, err)  # the broken archive
        entries = lines_of(out)
        broken = os.path.join(self.folder, "broken.zip")
        self.assertEqual([e["input"] for e in entries], [broken] + self.expected)
        self.assertEqual(entries[0]["error"], ARCHIVE_LIST_FAILED)
        self.assertIn(f"gdallib-info: {broken}: {ARCHIVE_LIST_FAILED}", err)
        for e in entries[1:]:
            with self.subTest(input=e["input"]):
                self.assertIsNone(e["error"], e)
                self.assertEqual(e["coverages"][0]["display_name"], e["input"])
                self.assertEqual(e["coverages"][0]["size"], [16, 16])
        # The side file is found inside the archive as beside a file, and skipped.
        for e in entries:
            if e["input"].endswith("/a.tif"):
                self.assertIn(e["input"] + ".aux.xml", e["coverages"][0]["files"])
        self.assertRegex(err.strip().splitlines()[-1],
                         r" 14 inputs, 13 coverages, 1 failed, 8 skipped \(4 side files, 4 not rasters\)")

    def test_jobs_8_equals_jobs_1(self):
        for _ in range(3):
            eight = run_tool("--jsonl", "--jobs", "8", "-r", "--progress", self.folder)
            self.assertEqual(eight[1], self.serial[1])
            self.assertEqual(eight[0], self.serial[0])

    def test_each_raster_given_back_is_described_the_same(self):
        by_input = {e["input"]: e for e in lines_of(self.serial[1])}
        rc, out, err = run_tool("--jsonl", *self.expected[1:])
        self.assertEqual(rc, 0, err)
        for e in lines_of(out):
            self.assertEqual(e, by_input[e["input"]])
        # So is a coverage's identifier URI, and a folder inside an archive walks the same.
        member = self.expected[-1]
        uri = by_input[member]["coverages"][0]["uri"]
        rc, out, err = run_tool("--jsonl", uri)
        self.assertEqual(rc, 0, err)
        self.assertEqual(lines_of(out)[0]["coverages"], by_input[member]["coverages"])
        inner = os.path.dirname(member) + "/"
        rc, out, err = run_tool("--jsonl", "-r", inner)
        self.assertEqual(rc, 0, err)
        self.assertEqual([e["input"] for e in lines_of(out)], [member])

    def test_an_archive_given_alone(self):
        zipped = os.path.join(self.folder, "tiles.zip")
        rc, out, err = run_tool("--jsonl", zipped)
        self.assertEqual(rc, 1)
        self.assertEqual(lines_of(out)[0]["error"], ARCHIVE_MESSAGE)
        # With -r, and named relative to the working folder: its rasters carry absolute names.
        proc = subprocess.run([TOOL, "--jsonl", "-r", "tiles.zip"], capture_output=True,
                              timeout=TIMEOUT, cwd=self.folder)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([e["input"] for e in lines_of(proc.stdout)],
                         ["/vsizip/" + os.path.join(zipped, m) for m in self.MEMBERS])


class InputLists(unittest.TestCase):
    def test_files_from_stdin_and_a_file_with_odd_names(self):
        folder = os.path.join(WORK, "odd names")
        os.makedirs(folder)
        names = ["with space.tif", "Z\u00fcrich \u00e9t\u00e9.tif", "\u65e5\u672c.tif", "-dash.tif"]
        paths = [make_tif(os.path.join(folder, n)) for n in names]
        listed = os.path.join(WORK, "list.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write(paths[3] + "\r\n\n")
        stdin = ("\n".join(paths[1:3]) + "\n\n   \n" + paths[0]).encode("utf-8")  # no last newline
        rc, out, err = run_tool("--jsonl", "--files-from", "-", "--files-from", listed, paths[0],
                                stdin=stdin)
        self.assertEqual(rc, 0, err)
        entries = lines_of(out)
        # Arguments first, then each list in order; blank lines ignored.
        self.assertEqual([e["input"] for e in entries], [paths[0], paths[1], paths[2], paths[0], paths[3]])
        for e in entries:
            self.assertIsNone(e["error"], e)
            self.assertEqual(e["coverages"][0]["display_name"], e["input"])

    def test_named_pipe_list_and_unreadable_lists(self):
        tif = make_tif(os.path.join(WORK, "piped.tif"))
        fifo = os.path.join(WORK, "inputs.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([TOOL, "--jsonl", "--files-from", fifo],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            with open(fifo, "w") as writer:  # waits (bounded by the tool's own open) for it
                writer.write(tif + "\n")
            out, err = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual([e["input"] for e in lines_of(out)], [tif])
        # A folder or a missing file as a list is a usage error, not an empty list, and says why.
        for listed, reason in ((WORK, "it is a folder, not a file"),
                               (os.path.join(WORK, "no-such-list.txt"), "No such file or directory")):
            with self.subTest(listed=listed):
                rc, out, err = run_tool("--jsonl", "--files-from", listed)
                self.assertEqual((rc, out), (2, b""))
                self.assertEqual(err.splitlines()[0],
                                 f"gdallib-info: cannot read the list of inputs '{listed}': {reason}")

    def test_relative_path_through_a_link_to_another_folder(self):
        real = os.path.join(WORK, "real", "inner")
        os.makedirs(real)
        tif = make_tif(os.path.join(WORK, "real", "beside.tif"))
        os.makedirs(os.path.join(WORK, "links"))
        os.symlink(real, os.path.join(WORK, "links", "link"))
        proc = subprocess.run([TOOL, "--jsonl", "link/../beside.tif"], capture_output=True,
                              timeout=TIMEOUT, cwd=os.path.join(WORK, "links"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        entry = lines_of(proc.stdout)[0]
        self.assertIsNone(entry["error"], entry)
        self.assertEqual(os.path.realpath(entry["coverages"][0]["files"][0]), tif)

    def test_empty_list_describes_nothing(self):
        rc, out, err = run_tool("--jsonl", "--files-from", "-", stdin=b"\n\n")
        self.assertEqual((rc, out, err), (0, b"", ""))


class Messages(unittest.TestCase):
    """GDAL's own reasons and warnings reach the output."""

    def test_broken_and_truncated_tiffs(self):
        broken = os.path.join(WORK, "messages-broken.tif")
        with open(broken, "wb") as f:
            f.write(b"II*\x00" + b"\xff" * 60)
        truncated = os.path.join(WORK, "messages-truncated.tif")
        data = tif_bytes(64)
        with open(truncated, "wb") as f:
            f.write(data[: len(data) // 2])
        rc, out, err = run_tool("--jsonl", broken, truncated)
        self.assertEqual(rc, 1)
        b, t = lines_of(out)
        self.assertEqual(b["error"], OPEN_FAILED)
        self.assertIn("TIFF", b["detail"])
        self.assertIn(f"gdallib-info: {broken}: {OPEN_FAILED} (GDAL: {b['detail']})", err)
        self.assertIsNone(t["error"])
        self.assertIsNone(t["detail"])
        self.assertTrue(t["warnings"], t)
        self.assertEqual(len(t["warnings"]), len(set(t["warnings"])))
        # The text form shows them too.
        rc, text, _ = run_tool(broken, truncated)
        text = text.decode()
        self.assertIn(f"  detail    {b['detail']}\n", text)
        self.assertIn(f"  warning   {t['warnings'][0]}\n", text)

    def test_clean_file_has_no_messages(self):
        rc, out, err = run_tool("--jsonl", make_tif(os.path.join(WORK, "clean.tif")))
        self.assertEqual(rc, 0, err)
        entry = lines_of(out)[0]
        self.assertEqual((entry["detail"], entry["warnings"]), (None, []))


class Names(unittest.TestCase):
    """File names that are not UTF-8 keep their bytes: in the wide text, the identifier URIs
    and the JSON output's NAME_bytes fields (percent-encoded bytes); the JSON's names show U+FFFD
    for such a byte, the text form \\xHH."""

    def test_latin1_names_round_trip_through_a_scan_and_back(self):
        folder = os.path.join(WORK, "latin").encode()
        os.makedirs(os.path.join(folder, b"caf\xe9"))
        paths = [os.path.join(folder, n) for n in
                 (b"latin\xe9.tif", b"caf\xe9/\xff.tif", "marker \uffff.tif".encode("utf-8"))]
        for path in paths:  # GDAL's Python bindings take only UTF-8 names: made, then renamed
            os.rename(make_tif(os.path.join(WORK, "to-rename.tif")), path)
        rc, out, err = run_tool("--jsonl", "-r", folder)
        self.assertEqual(rc, 0, err)
        entries = lines_of(out)
        self.assertEqual([name_bytes(e, "input") for e in entries], sorted(paths))
        self.assertIn(b'"input":"' + folder + '/caf\ufffd/\ufffd.tif"'.encode() +
                      b',"input_bytes":"' + folder + b'/caf%E9/%FF.tif"', out)
        for entry in entries:
            path = name_bytes(entry, "input")
            with self.subTest(path=path):
                self.assertIsNone(entry["error"], entry)
                shown = path.decode("utf-8", "replace")
                self.assertEqual(entry["input"], shown)
                self.assertEqual("input_bytes" in entry, shown.encode() != path)
                cov = entry["coverages"][0]
                self.assertEqual(cov["display_name"], shown)
                self.assertEqual(cov["files"], [shown])
                files = cov.get("files_bytes", cov["files"])
                self.assertEqual([urllib.parse.unquote_to_bytes(f) for f in files], [path])
                self.assertEqual(entry["datasets"], ["file://" + urllib.parse.quote(path)])
                self.assertEqual(query_value(cov["uri"], "id"), path)
                # The coverage's URI, given back, describes the same raster.
                rc, again, err = run_tool("--jsonl", cov["uri"])
                self.assertEqual(rc, 0, err)
                self.assertEqual(lines_of(again)[0]["coverages"], [cov])
        # The collected document agrees; the text form shows each byte that is not UTF-8 as \\xHH.
        rc, doc, _ = run_tool("--json", "-r", folder)
        self.assertEqual(json.loads(doc.decode("utf-8"))["inputs"], entries)
        rc, text, _ = run_tool("-r", folder)
        self.assertIn(b"  coverage  " + folder + b"/caf\\xe9/\\xff.tif\n", text)


def query_value(uri, key):
    """The bytes of the first query item `key` of a URI, percent-decoded."""
    for part in uri.split("?", 1)[1].split("&"):
        k, _, v = part.partition("=")
        if urllib.parse.unquote(k) == key:
            return urllib.parse.unquote_to_bytes(v)
    return None


class Reasons(unittest.TestCase):
    """A file that cannot be read says why, as the system says it."""

    NO_SUCH = "No such file or directory"
    UNRECOGNISED = "not recognized as a supported file format"
    DENIED = "Permission denied"

    def assertReason(self, entry, reason):
        self.assertEqual((entry["error"], entry["detail"]), (OPEN_FAILED, reason))

    def test_missing_file_link_to_nothing_and_missing_folder(self):
        folder = os.path.join(WORK, "reasons")
        os.makedirs(folder)
        os.symlink("nothing.tif", os.path.join(folder, "gone.tif"))
        inputs = [os.path.join(folder, "missing.tif"), os.path.join(folder, "gone.tif"),
                  os.path.join(folder, "no-folder", "a.tif")]
        rc, out, err = run_tool("--jsonl", *inputs)
        self.assertEqual(rc, 1)
        for entry in lines_of(out):
            with self.subTest(input=entry["input"]):
                self.assertReason(entry, self.NO_SUCH)
        # The reason is the system's, and named so.
        self.assertIn(f"gdallib-info: {inputs[0]}: {OPEN_FAILED} (system: {self.NO_SUCH})\n", err)
        # A folder to scan that is not there, and a link to nothing found by a scan.
        rc, out, _ = run_tool("--jsonl", "-r", os.path.join(folder, "no-folder"), folder)
        self.assertEqual(rc, 1)
        missing, gone = lines_of(out)
        self.assertReason(missing, self.NO_SUCH)
        self.assertEqual(gone["input"], os.path.join(folder, "gone.tif"))
        self.assertReason(gone, self.NO_SUCH)
        rc, text, _ = run_tool(inputs[0])
        self.assertIn(f"  detail    {self.NO_SUCH}\n".encode(), text)

    def test_file_no_driver_recognises_and_proxy_targets(self):
        # Each reason is labelled as whose it is; a proxy file's reason names its target.
        folder = os.path.join(WORK, "unrecognised")
        os.makedirs(folder)
        notes = os.path.join(folder, "notes.txt")
        with open(notes, "w") as f:
            f.write("only text\n")
        nothing = "file://" + os.path.join(folder, "nothing.tif")
        cases = [
            (notes, None, "GDAL", self.UNRECOGNISED),
            ("to-nothing.uri", nothing, "system", f"{nothing}: {self.NO_SUCH}"),
            ("to-notes.uri", "file://" + notes, "GDAL", f"file://{notes}: {self.UNRECOGNISED}"),
        ]
        inputs = []
        for name, target, _, _ in cases:
            path = os.path.join(folder, name)
            if target is not None:
                with open(path, "w") as f:
                    f.write(target + "\n")
            inputs.append(path)
        rc, out, err = run_tool("--jsonl", *inputs)
        self.assertEqual(rc, 1)
        for path, entry, (_, _, label, detail) in zip(inputs, lines_of(out), cases):
            with self.subTest(input=path):
                self.assertReason(entry, detail)
                self.assertIn(f"gdallib-info: {path}: {OPEN_FAILED} ({label}: {detail})\n", err)

    def tool_copy_for_any_user(self):
        home = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "home")
        if not os.path.isdir(os.path.join(home, "lib")):
            return TOOL, None
        top = tempfile.mkdtemp(prefix="gdallib-info-home-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o755)
        copy = os.path.join(top, "home")
        shutil.copytree(home, copy, symlinks=True)
        os.makedirs(os.path.join(copy, "bin"), exist_ok=True)
        tool = shutil.copy2(TOOL, os.path.join(copy, "bin"))
        for root, dirs, files in os.walk(copy):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(copy, "lib"))
        # A sanitizer build reads its suppression files as that user too: copies of them.
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if key not in env:
                continue
            options = []
            for option in env[key].split(":"):
                name, _, value = option.partition("=")
                if name == "suppressions" and os.path.isfile(value):
                    value = shutil.copy2(value, os.path.join(top, key + "-" + os.path.basename(value)))
                    os.chmod(value, 0o644)
                    option = name + "=" + value
                options.append(option)
            env[key] = ":".join(options)
        return tool, env

    def as_another_user(self):
        """Root reads any file: the tool then runs as the user "nobody", where setpriv is there
        (the command's start, or [] when not root)."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("running as root without setpriv: nothing is unreadable to root")
        return [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

    def test_file_the_user_may_not_read(self):
        as_user = self.as_another_user()
        folder = tempfile.mkdtemp(prefix="gdallib-info-reasons-")
        try:
            os.chmod(folder, 0o755)
            readable = make_tif(os.path.join(folder, "a.tif"))
            secret = make_tif(os.path.join(folder, "secret.tif"))
            os.chmod(readable, 0o644)
            os.chmod(secret, 0o000)
            tool, env = TOOL, None
            if as_user:
                # The user "nobody" may not reach the build tree (a clone in a private folder):
                # a copy of the tool and of its home in the world-readable folder runs instead,
                # its libraries found there first.
                tool, env = self.tool_copy_for_any_user()
            proc = subprocess.run([*as_user, tool, "--jsonl", secret, "-r", folder],
                                  capture_output=True, timeout=TIMEOUT, env=env)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            given, scanned_a, scanned_secret = lines_of(proc.stdout)
            self.assertReason(given, self.DENIED)
            self.assertIsNone(scanned_a["error"], scanned_a)
            self.assertEqual(scanned_secret["input"], secret)
            self.assertReason(scanned_secret, self.DENIED)
        finally:
            shutil.rmtree(folder)


    def test_a_folder_the_user_may_not_list_is_a_failed_input(self):
        # Running it again would find it as it is: exit 1, no retry (75).
        as_user = self.as_another_user()
        top = tempfile.mkdtemp(prefix="gdallib-info-closed-")
        try:
            os.chmod(top, 0o755)
            make_tif(os.path.join(top, "a.tif"))
            os.chmod(os.path.join(top, "a.tif"), 0o644)
            closed = os.path.join(top, "closed")
            os.makedirs(closed)
            os.chmod(closed, 0o311)  # may be entered, not listed
            tool, env = (self.tool_copy_for_any_user() if as_user else (TOOL, None))
            proc = subprocess.run([*as_user, tool, "--jsonl", "-r", top],
                                  capture_output=True, timeout=TIMEOUT, env=env)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            scanned, failed = lines_of(proc.stdout)
            self.assertIsNone(scanned["error"])
            self.assertEqual((failed["input"], failed["error"], failed["detail"]),
                             (closed + "/", FOLDER_UNREADABLE, self.DENIED))
            # The listing's reason is the system's, and the line on stderr says so.
            self.assertIn(f"gdallib-info: {closed}/: {FOLDER_UNREADABLE} (system: {self.DENIED})\n",
                          proc.stderr.decode())
        finally:
            shutil.rmtree(top)


class Interrupt(unittest.TestCase):
    def test_sigint_during_a_stream_leaves_only_whole_lines(self):
        folder = os.path.join(WORK, "interrupt")
        os.makedirs(folder)
        paths = [make_tif(os.path.join(folder, f"t{i}.tif")) for i in range(20)]
        listed = os.path.join(WORK, "interrupt.txt")
        total = 4000
        with open(listed, "w") as f:
            f.write("\n".join(paths * (total // len(paths))) + "\n")
        # Unbuffered: communicate() reads the pipe itself and would miss whatever a buffered
        # readline() had read ahead past the first line.
        proc = subprocess.Popen([TOOL, "--jsonl", "--jobs", "2", "--files-from", listed],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        try:
            if not select.select([proc.stdout], [], [], TIMEOUT)[0]:
                self.fail(f"no output within {TIMEOUT} s")
            first = proc.stdout.readline()
            proc.send_signal(signal.SIGINT)
            rest, _ = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:  # a failed or timed-out case leaves no tool running
                proc.kill()
                proc.communicate()
        out = first + rest
        self.assertEqual(proc.returncode, 130)
        self.assertTrue(out.endswith(b"\n"))
        entries = lines_of(out)  # every line parses: none is torn
        self.assertGreater(len(entries), 0)
        self.assertLess(len(entries), total)
        self.assertEqual([e["input"] for e in entries], (paths * (total // len(paths)))[: len(entries)])


def children_of(pid):
    """The process ids whose parent is `pid` (from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def running(pid):
    """Whether `pid` is a process that has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def waits_for_a_pipe(pid):
    """Whether a thread of `pid` waits in the open of a named pipe for the other end."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                if f.read().strip() == "wait_for_partner":
                    return True
        except OSError:
            pass
    return False


def wait_until(condition, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class Workers(unittest.TestCase):
    """A run of several jobs describes in worker processes of its own."""

    def start_on_fifo(self, name, *args):
        fifo = os.path.join(WORK, name)
        os.mkfifo(fifo)
        proc = subprocess.Popen([TOOL, "--jsonl", *args, "--files-from", fifo],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        return proc, fifo

    def test_one_input_is_described_in_the_run_itself(self):
        # A named pipe as the one input: the describe waits on it, and meanwhile the run has
        # no worker process however many jobs it may use.
        fifo = os.path.join(WORK, "single.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([TOOL, "--jsonl", "--jobs", "4", fifo],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        opened = False
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # fails until a reader opens it
            except OSError:
                time.sleep(0.01)
                continue
            if not opened:
                opened = True
                self.assertEqual(children_of(proc.pid), [])
            os.close(writer)
            time.sleep(0.01)
        self.assertTrue(opened, "the run never opened its input")
        proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1)

    def test_a_killed_worker_fails_its_input_and_the_run_goes_on(self):
        folder = os.path.join(WORK, "workers")
        os.makedirs(folder)
        paths = [make_tif(os.path.join(folder, f"w{i}.tif"), epsg=(32633, 4326)[i % 2])
                 for i in range(12)]
        expected = {e["input"]: e for e in lines_of(run_tool("--jsonl", "--jobs", "1", *paths)[1])}
        # Opening a named pipe waits for a writer: the worker that takes it stays in its describe.
        blocker = os.path.join(folder, "blocks.tif")
        os.mkfifo(blocker)
        proc, fifo = self.start_on_fifo("workers.fifo", "--jobs", "2")
        with open(fifo, "w") as writer:
            writer.write("\n".join([blocker] + paths[:4]) + "\n")
            writer.flush()
            workers = children_of(proc.pid)
            self.assertEqual(len(workers), 2, "one worker process per job")
            self.assertTrue(wait_until(lambda: any(waits_for_a_pipe(p) for p in workers)),
                            "no worker took the named pipe")
            for pid in workers:
                os.kill(pid, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: not any(running(p) for p in workers)))
            writer.write("\n".join(paths[4:]) + "\n")
        out, err = proc.communicate(timeout=TIMEOUT)
        entries = lines_of(out)
        self.assertEqual([e["input"] for e in entries], [blocker] + paths)
        self.assertEqual((entries[0]["error"], entries[0]["coverages"]), (WORKER_ENDED, []))
        self.assertIn(f"gdallib-info: {blocker}: {WORKER_ENDED}", err.decode())
        # The other worker may have been in the middle of one describe; every other input,
        # those waiting in a channel of an ended worker included, is described in the run's own
        # process, the same as ever.
        failed = [e for e in entries[1:] if e["error"] is not None]
        self.assertLessEqual(len(failed), 1, [e["error"] for e in failed])
        for e in entries[1:]:
            self.assertEqual(e, expected[e["input"]] if e["error"] is None else
                             dict(e, error=WORKER_ENDED, coverages=[]))
        self.assertEqual(proc.returncode, 1)

    def test_workers_end_with_a_killed_run(self):
        proc, fifo = self.start_on_fifo("killed.fifo", "--jobs", "3")
        # The run starts its workers before it reads the list: the fifo waits for a writer.
        self.assertTrue(wait_until(lambda: len(children_of(proc.pid)) == 3))
        workers = children_of(proc.pid)
        proc.kill()
        proc.communicate(timeout=TIMEOUT)
        self.assertTrue(wait_until(lambda: not any(running(p) for p in workers)),
                        "worker processes outlived their run")


class S3Server:
    """s3rver (from tests/s3/node_modules) for a test class, on a free port of 127.0.0.1 with
    the bucket "bucket": `env` is the tool's environment for it, `put` stores objects (their
    sizes by key in `sizes`, their bodies in `bodies`)."""

    @classmethod
    def start_server(cls):
        if shutil.which("node") is None or not os.access(S3RVER, os.R_OK):
            raise unittest.SkipTest("Node.js or s3rver missing (cd tests/s3 && npm ci)")
        cls.sizes = {}
        cls.bodies = {}
        cls.dir = tempfile.mkdtemp(prefix="s3rver-", dir=WORK)
        os.makedirs(os.path.join(cls.dir, "data"))
        with open(os.path.join(cls.dir, "log"), "wb") as log:
            cls.server = subprocess.Popen(
                ["node", S3RVER, "-d", os.path.join(cls.dir, "data"), "-a", "127.0.0.1", "-p", "0",
                 "--configure-bucket", "bucket"], stdout=log, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL, start_new_session=True)
        # Runs after the class's tests, and also when the rest of this set-up fails (unittest
        # then skips tearDownClass): the server, in a session of its own, would outlive us.
        cls.addClassCleanup(cls.stop)
        cls.port = None
        deadline = time.monotonic() + 30
        while cls.port is None and time.monotonic() < deadline and cls.server.poll() is None:
            m = re.search(r"listening on 127\.0\.0\.1:([0-9]+)", open(log.name).read())
            if m:
                cls.port = int(m.group(1))
            else:
                time.sleep(0.05)
        if cls.port is None:
            raise RuntimeError("s3rver did not start: " + open(log.name).read())
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        for name in ("aws-config", "aws-credentials"):
            open(os.path.join(cls.dir, name), "w").close()
        cls.env.update({
            "AWS_S3_ENDPOINT": f"127.0.0.1:{cls.port}", "AWS_HTTPS": "NO",
            "AWS_VIRTUAL_HOSTING": "FALSE", "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1",
            "AWS_CONFIG_FILE": os.path.join(cls.dir, "aws-config"),
            "CPL_AWS_CREDENTIALS_FILE": os.path.join(cls.dir, "aws-credentials"),
            "CPL_AWS_EC2_API_ROOT_URL": "http://127.0.0.1:1", "CPL_AWS_WEB_IDENTITY_ENABLE": "NO"})

    @classmethod
    def put(cls, objects, bucket="bucket"):
        """Stores (key, body) pairs in `bucket`."""
        options = {"AWS_S3_ENDPOINT": f"127.0.0.1:{cls.port}", "AWS_HTTPS": "NO",
                   "AWS_VIRTUAL_HOSTING": "FALSE", "AWS_ACCESS_KEY_ID": "S3RVER",
                   "AWS_SECRET_ACCESS_KEY": "S3RVER"}
        cls.options = options
        for key, value in options.items():
            gdal.SetConfigOption(key, value)
        try:
            for key, body in objects:
                cls.sizes[key] = len(body)
                cls.bodies[key] = body
                f = gdal.VSIFOpenL(f"/vsis3/{bucket}/{key}", "wb")
                gdal.VSIFWriteL(body, 1, len(body), f)
                assert gdal.VSIFCloseL(f) == 0, key
        finally:
            for key in options:
                gdal.SetConfigOption(key, None)

    @classmethod
    def stop(cls):
        try:
            os.killpg(cls.server.pid, signal.SIGTERM)
            cls.server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(cls.server.pid, signal.SIGKILL)
            cls.server.wait()
        except ProcessLookupError:
            pass

    def gdal_answer(self, key):
        """GDAL's own file list and metadata of a public object, with GDAL's defaults."""
        options = dict(self.options, AWS_NO_SIGN_REQUEST="YES")
        for k, v in options.items():
            gdal.SetConfigOption(k, v)
        gdal.VSICurlClearCache()
        try:
            ds = gdal.Open(f"/vsis3/bucket/{key}")
            return ds.GetFileList(), ds.GetMetadata_Dict("PAMDOMAIN")
        finally:
            ds = None
            for k in options:
                gdal.SetConfigOption(k, None)


class S3Prefix(S3Server, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_server()
        data = tif_bytes()
        sides = side_file_bytes()
        cls.put([("prefix/one.tif", data), ("prefix/sub/two.tif", data),
                 ("prefix/with space.tif", data), ("prefix/notes.txt", b"text\n"),
                 ("prefix/a.tif", sides["a.tif"]), ("prefix/a.tif.msk", sides["a.tif.msk"]),
                 ("prefix/a.tif.aux.xml", sides["a.tif.aux.xml"]),
                 ("prefix/with space.tif.aux.xml", sides["a.tif.aux.xml"]),
                 ("prefix/a.copy.tif", data),
                 ("prefixed/outside.tif", data), ("other/three.tif", data)])

    def test_prefix_scan_lists_the_rasters_under_it(self):
        rc, out, err = run_tool("--jsonl", "-j", "4", "-r", "--progress",
                                "s3://bucket/prefix/?public=true", env=self.env)
        self.assertEqual(rc, 0, err)
        entries = lines_of(out)
        self.assertEqual([e["input"] for e in entries],
                         ["s3://bucket/prefix/a.copy.tif?public=true",
                          "s3://bucket/prefix/a.tif?public=true",
                          "s3://bucket/prefix/one.tif?public=true",
                          "s3://bucket/prefix/sub/two.tif?public=true",
                          "s3://bucket/prefix/with%20space.tif?public=true"])
        for e in entries:
            self.assertIsNone(e["error"], e)
            self.assertEqual(len(e["coverages"]), 1)
            self.assertEqual(e["coverages"][0]["size"], [16, 16])
        # The side files are found as GDAL's defaults find them, and skipped as inputs; a name
        # with a space has its own.
        for entry, key in ((entries[1], "prefix/a.tif"), (entries[4], "prefix/with space.tif")):
            files, pam = self.gdal_answer(key)
            coverage = entry["coverages"][0]
            self.assertEqual(coverage["files"], files)
            self.assertEqual(coverage["metadata"].get("PAMDOMAIN"), pam)
        self.assertEqual(len(entries[1]["coverages"][0]["files"]), 3)
        self.assertEqual(entries[4]["coverages"][0]["metadata"]["PAMDOMAIN"],
                         {"NOTE": "in the side file"})
        self.assertIn("4 skipped (3 side files, 1 not rasters)", err)

    def test_stac_items_of_a_prefix_name_the_objects(self):
        rc, out, err = run_tool("--stac", "-j", "4", "-r", "s3://bucket/prefix/?public=true",
                                env=self.env)
        self.assertEqual(rc, 0, err)
        items = lines_of(out)
        keys = ["a.copy.tif", "a.tif", "one.tif", "sub/two.tif", "with%20space.tif"]
        # The input as found, "%" and "/" percent-encoded: an id holds no "/".
        self.assertEqual([i["id"] for i in items],
                         [f"s3://bucket/prefix/{k}?public=true".replace("%", "%25").replace("/", "%2F")
                          for k in keys])
        for item, key in zip(items, keys):
            data = item["assets"]["data"]
            # The object's URI, without the query that only says how to read it.
            self.assertEqual(data["href"], f"s3://bucket/prefix/{key}")
            # Side files too by their s3:// URIs, keyed by role.
            for name, asset in item["assets"].items():
                self.assertRegex(name, r"^(data|metadata|overview|mask|source)(-\d+)?$")
                self.assertTrue(asset["href"].startswith("s3://bucket/prefix/"), asset["href"])
            self.assertEqual(data["file:size"], self.sizes["prefix/" + key.replace("%20", " ")])
            self.assertRegex(item["properties"]["datetime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertGreater(sum(len(i["assets"]) for i in items), len(items))  # side files met

    def test_stac_checksums_of_objects_are_of_their_bytes(self):
        # Objects are hashed as GDAL's /vsis3/ reads them; a side file has no checksum.
        keys = ["prefix/one.tif", "prefix/a.tif"]
        rc, out, err = run_tool("--stac", "--stac-checksum",
                                *[f"s3://bucket/{k}?public=true" for k in keys], env=self.env)
        self.assertEqual(rc, 0, err)
        items = lines_of(out)
        self.assertEqual(len(items), len(keys))
        for item, key in zip(items, keys):
            data = item["assets"]["data"]
            self.assertEqual(data["file:checksum"], "1220" + hashlib.sha256(self.bodies[key]).hexdigest())
            self.assertEqual(data["file:size"], self.sizes[key])
            for name, asset in item["assets"].items():
                if name != "data":
                    self.assertNotIn("file:checksum", asset)
        self.assertEqual(len(items[1]["assets"]), 3)  # a.tif's side files met

    def test_prefix_of_a_missing_bucket_fails_to_list(self):
        rc, out, err = run_tool("--jsonl", "-r", "s3://no-such-bucket/x/?public=true", env=self.env)
        self.assertEqual(rc, 75)  # a failure of the run itself, which may be run again
        entry, = lines_of(out)
        self.assertEqual(entry["input"], "s3://no-such-bucket/x/?public=true")
        self.assertEqual(entry["error"], LIST_FAILED)
        # GDAL's reason, as for a failed open.
        self.assertTrue(entry["detail"], entry)
        self.assertIn(LIST_FAILED + " (GDAL: " + entry["detail"] + ")", err)

    def test_prefix_without_recursive_is_a_folder(self):
        rc, out, _ = run_tool("--jsonl", "s3://bucket/prefix/?public=true", env=self.env)
        self.assertEqual(rc, 1)
        self.assertEqual(lines_of(out)[0]["error"], FOLDER_MESSAGE)


def run_cases(script, cases):
    """Runs the test classes `cases` on the tool named by the command line, in a temporary
    folder (WORK); prints "N passed, M failed" and returns the exit status."""
    global TOOL, WORK
    if len(sys.argv) != 2:
        print(f"usage: {script} PATH/TO/gdallib-info", file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix=f"gdallib-info-{os.path.splitext(script)[0]}-") as work:
        WORK = os.path.realpath(work)
        suite = unittest.TestSuite()
        loader = unittest.TestLoader()
        for case in cases:
            suite.addTests(loader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    # A failed class set-up counts as an error without a test run.
    passed = max(0, result.testsRun - failed - len(result.skipped))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    return run_cases("check_collections.py", (Scan, Archives, InputLists, Messages, Names, Reasons, Interrupt,
                                              Workers, S3Prefix))


if __name__ == "__main__":
    sys.exit(main())
