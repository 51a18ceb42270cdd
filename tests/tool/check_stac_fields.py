#!/usr/bin/python3
"""Checks the --stac fields that come from GDAL's transformers and bands against GDAL's answers.

    /usr/bin/python3 check_stac_fields.py PATH/TO/gdallib-info

Makes its rasters with osgeo.gdal in a temporary folder: GCP-only GeoTIFFs (few GCPs, and
enough curved ones for GDAL to pick a higher polynomial order), an RPC GeoTIFF (its model turns
with the height, so a footprint at another height than GDAL's is pixels off) and a VRT of it
with HEIGHT_DEFAULT, a VRT with an identity geotransform and a CRS beside its GCPs, GCPs
without a CRS, a CRS without a geotransform; bands with
descriptions, colour interpretations, AREA_OR_POINT and a held histogram; 3-band rasters with
overviews inside, in a .ovr and without, a Float32 and an Int16 band with nodata, for
--stac-statistics; and checks:
- the footprint of each GCP or RPC raster lies within a pixel of the raster's edge as GDAL's
  own transformer (gdal.Transformer, as gdaltransform) carries it, and every vertex maps back
  onto the edge; proj:epsg and proj:wkt2 from the GCPs' CRS, no proj:transform;
- sampling, histogram and eo:bands against GDAL's band descriptions, colour interpretations,
  AREA_OR_POINT and default histogram;
- --stac-statistics against osgeo.gdal's ComputeStatistics(approx_ok=True) and
  GetHistogram(approx_ok=True) on copies of the same files, marked gdallib:computed, and no
  side file written beside the inputs;
- --stac-checksum against sha256sum;
- every Item validates against the schemas (check_stac's offline copies).
Ends with the line "N passed, M failed"; the exit status is non-zero when anything failed.
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema
from osgeo import gdal, ogr, osr

import check_stac as stac

gdal.UseExceptions()

TOOL = None
WORK = None
FILES = {}  # short name -> path
COPIES = None  # a folder with copies of FILES for osgeo.gdal's own statistics
UTM31 = 32631
COMPUTED = "gdallib:computed"
EO = "https://stac-extensions.github.io/eo/v1.1.0/schema.json"
EO_VALIDATOR = None  # the EO schema has no reference outside itself
COMMON_NAMES = {gdal.GCI_RedBand: "red", gdal.GCI_GreenBand: "green", gdal.GCI_BlueBand: "blue",
                gdal.GCI_YellowBand: "yellow"}


def run_tool(*args):
    proc = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def items_by_input(*args):
    """The Items of a --stac run by the input each was described from."""
    code, out, err = run_tool("--stac", *args)
    if code != 0:
        raise AssertionError(f"exit {code}: {err}")
    return {item["properties"]["gdallib:input"]: item for item in map(json.loads, out.splitlines())}


def schema_errors(item):
    """check_stac's validation, and the EO extension's schema for an Item that declares it."""
    errors = stac.schema_errors(item)
    if EO in item["stac_extensions"]:
        errors += [f"eo: {'/'.join(map(str, e.absolute_path))}: {e.message[:300]}"
                   for e in EO_VALIDATOR.iter_errors(item)]
    return errors


def utm31_wkt():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(UTM31)
    return srs.ExportToWkt()


def gcp_tif(path, size, gcps):
    ds = gdal.GetDriverByName("GTiff").Create(path, size[0], size[1], 1)
    ds.SetGCPs([gdal.GCP(x, y, 0, col, row) for col, row, x, y in gcps], utm31_wkt())
    ds = None
    return path


def rpc_model(height_default=None):
    zeros = ["0"] * 16
    md = {"LINE_OFF": "400", "SAMP_OFF": "500", "LAT_OFF": "45.0", "LONG_OFF": "7.0",
          "HEIGHT_OFF": "300", "LINE_SCALE": "400", "SAMP_SCALE": "500", "LAT_SCALE": "0.05",
          "LONG_SCALE": "0.06", "HEIGHT_SCALE": "500",
          # Line and sample each turn with the height: the height GDAL takes shows.
          "LINE_NUM_COEFF": " ".join(["0", "0.05", "-1.0", "0.05"] + zeros),
          "LINE_DEN_COEFF": " ".join(["1"] + ["0"] * 19),
          "SAMP_NUM_COEFF": " ".join(["0", "1.0", "0.1", "0.05"] + zeros),
          "SAMP_DEN_COEFF": " ".join(["1"] + ["0"] * 19)}
    if height_default is not None:
        md["HEIGHT_DEFAULT"] = str(height_default)
    return md


def make_files(folder):
    files = {}
    # Five GCPs of an affine grid: GDAL fits a first-order polynomial.
    files["gcp"] = gcp_tif(os.path.join(folder, "gcp.tif"), (200, 100), [
        (c, r, 500000 + c * 30 + r * 3, 4500000 - r * 30 + c * 2)
        for c, r in [(0, 0), (200, 0), (0, 100), (200, 100), (100, 50)]])
    # Sixteen GCPs on a curved grid: GDAL fits a polynomial of a higher order.
    files["gcp_curved"] = gcp_tif(os.path.join(folder, "gcp_curved.tif"), (300, 300), [
        (c, r, 600000 + c * 20 + 0.02 * r * r, 5000000 - r * 20 + 0.03 * c * c)
        for c in (0, 100, 200, 300) for r in (0, 100, 200, 300)])

    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(folder, "rpc.tif"), 1000, 800, 1)
    ds.SetMetadata(rpc_model(), "RPC")
    ds = None
    files["rpc"] = os.path.join(folder, "rpc.tif")
    # A VRT keeps HEIGHT_DEFAULT in its RPC domain, which GDAL's DEM-less transform takes.
    files["rpc_height"] = os.path.join(folder, "rpc_height.vrt")
    ds = gdal.Translate(files["rpc_height"], files["rpc"], format="VRT")
    ds.SetMetadata(rpc_model(2000), "RPC")
    ds = None

    # An identity geotransform and a CRS beside the GCPs: GDAL's transformer takes the GCPs.
    files["identity"] = os.path.join(folder, "identity.vrt")
    gdal.Translate(files["identity"], files["gcp"], format="VRT")
    with open(files["identity"], encoding="utf-8") as f:
        xml = f.read()
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(UTM31)
    head = xml.index(">") + 1
    xml = (xml[:head] + f"\n  <SRS>{srs.ExportToWkt()}</SRS>\n"
           "  <GeoTransform>0, 1, 0, 0, 0, 1</GeoTransform>" + xml[head:])
    with open(files["identity"], "w", encoding="utf-8") as f:
        f.write(xml)

    # GCPs without a CRS: nothing to carry to WGS84 (GDAL's transformer would take their
    # coordinates for longitudes and latitudes).
    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(folder, "gcp_no_crs.tif"), 20, 10, 1)
    ds.SetGCPs([gdal.GCP(1000 + c * 5, 2000 - r * 5, 0, c, r) for c, r in [(0, 0), (20, 0), (0, 10), (20, 10)]], "")
    ds = None
    files["gcp_no_crs"] = os.path.join(folder, "gcp_no_crs.tif")

    # A CRS and no geotransform, no GCPs: proj:epsg and proj:wkt2 without a footprint.
    files["crs_only"] = os.path.join(folder, "crs_only.tif")
    ds = gdal.GetDriverByName("GTiff").Create(files["crs_only"], 10, 10, 1)
    ds.SetProjection(stac.srs_of(3035))
    ds = None

    # Bands: a description, colour interpretations, AREA_OR_POINT=Point, a held histogram.
    files["bands"] = os.path.join(folder, "bands.tif")
    ds = gdal.GetDriverByName("GTiff").Create(files["bands"], 64, 32, 3, options=["PHOTOMETRIC=RGB"])
    ds.SetGeoTransform([10, 0.01, 0, 50, 0, -0.01])
    ds.SetProjection(stac.srs_of(4326))
    ds.SetMetadataItem("AREA_OR_POINT", "Point")
    ds.GetRasterBand(1).SetDescription("first")
    for b in range(1, 4):
        ds.GetRasterBand(b).Fill(b * 10)
    ds = None
    ds = gdal.Open(files["bands"])  # read-only: the histogram goes to bands.tif.aux.xml
    ds.GetRasterBand(2).SetDefaultHistogram(-0.5, 255.5, list(range(1, 257)))
    ds = None
    # Bands GDAL gives no colour interpretation and no description: no eo:bands.
    files["plain"] = os.path.join(folder, "plain.vrt")
    gdal.Translate(files["plain"], files["gcp"], format="VRT")
    with open(files["plain"], encoding="utf-8") as f:
        xml = f.read()
    with open(files["plain"], "w", encoding="utf-8") as f:
        f.write(xml.replace("<ColorInterp>Gray</ColorInterp>", ""))

    # For --stac-statistics: 3 bands of 1024 x 1024, with overviews and without; a Float32 and
    # an Int16 band with nodata (statistics that held ones must not hide).
    import numpy
    rng = numpy.random.default_rng(29)
    for name, overviews in (("rgb_ovr", True), ("rgb", False)):
        path = os.path.join(folder, name + ".tif")
        ds = gdal.GetDriverByName("GTiff").Create(path, 1024, 1024, 3, options=["TILED=YES"])
        for b in range(1, 4):
            ds.GetRasterBand(b).WriteArray(rng.integers(0, 120 + 40 * b, (1024, 1024), dtype=numpy.uint8))
        if overviews:
            ds.BuildOverviews("AVERAGE", [2, 4, 8, 16])
        ds = None
        files[name] = path
    # Overviews in a side file (.ovr), opened by GDAL as a dataset of their own.
    files["rgb_ext"] = os.path.join(folder, "rgb_ext.tif")
    shutil.copy(files["rgb"], files["rgb_ext"])
    ds = gdal.Open(files["rgb_ext"])  # read-only: the overviews go to rgb_ext.tif.ovr
    ds.BuildOverviews("NEAREST", [2, 4, 8, 16])
    ds = None
    files["float"] = os.path.join(folder, "float.tif")
    ds = gdal.GetDriverByName("GTiff").Create(files["float"], 700, 500, 1, gdal.GDT_Float32)
    values = rng.normal(5, 2, (500, 700)).astype("float32")
    values[:50, :] = -9999
    ds.GetRasterBand(1).WriteArray(values)
    ds.GetRasterBand(1).SetNoDataValue(-9999)
    ds.GetRasterBand(1).SetStatistics(0, 1, 0.5, 0.1)  # held, and not what the pixels say
    ds = None
    files["int16"] = os.path.join(folder, "int16.tif")
    ds = gdal.GetDriverByName("GTiff").Create(files["int16"], 300, 300, 1, gdal.GDT_Int16)
    ds.GetRasterBand(1).WriteArray(rng.integers(-500, 3000, (300, 300), dtype=numpy.int16))
    ds = None
    return files


def edge_pixels(w, h, per_edge=50):
    """Points along the four edges in pixel corner coordinates, corners included."""
    points = []
    for k in range(per_edge):
        t = k / per_edge
        points += [(t * w, 0), (w, t * h), (w - t * w, h), (0, h - t * h)]
    return points


def gdal_lonlat(transformer, col, row):
    ok, (lon, lat, _) = transformer.TransformPoint(0, col, row, 0)
    assert ok, (col, row)
    return lon, lat


class Checks(unittest.TestCase):
    maxDiff = None

    def assertValid(self, item):
        self.assertEqual(schema_errors(item), [], item["id"])


class Footprints(Checks):
    """GCP and RPC rasters through GDAL's own transformer."""

    @classmethod
    def setUpClass(cls):
        names = ("gcp", "gcp_curved", "rpc", "rpc_height", "identity")
        cls.items = items_by_input(*[FILES[n] for n in names])

    def assertGdalFootprint(self, name):
        path = FILES[name]
        item = self.items[path]
        self.assertValid(item)
        ds = gdal.Open(path)
        w, h = ds.RasterXSize, ds.RasterYSize
        transformer = gdal.Transformer(ds, None, ["DST_SRS=EPSG:4326"])
        self.assertIsNotNone(item["geometry"], name)
        shape = ogr.CreateGeometryFromJson(json.dumps(item["geometry"]))
        self.assertTrue(shape.IsValid())
        ring = item["geometry"]["coordinates"][0]
        self.assertGreater(stac.ring_area(ring), 0, "counter-clockwise")
        boundary = shape.GetBoundary()
        for col, row in edge_pixels(w, h):
            lon, lat = gdal_lonlat(transformer, col, row)
            # One pixel's size in degrees here.
            nlon, nlat = gdal_lonlat(transformer, min(col + 1, w), min(row + 1, h))
            pixel = math.hypot(nlon - lon, nlat - lat)
            near = boundary.Distance(ogr.CreateGeometryFromWkt(f"POINT ({lon} {lat})"))
            self.assertLessEqual(near, pixel, f"{name}: edge point {col}, {row}")
        west, south, east, north = item["bbox"]
        xs, ys = zip(*ring)
        self.assertEqual((west, south, east, north), (min(xs), min(ys), max(xs), max(ys)))
        # And no more: each vertex lies within a pixel of the edge as GDAL carries it (GDAL's
        # inverse of a GCP polynomial is a fit of its own, not the forward one's inverse).
        edge = ogr.Geometry(ogr.wkbLineString)
        for col, row in edge_pixels(w, h, per_edge=400) + [(0, 0)]:
            edge.AddPoint_2D(*gdal_lonlat(transformer, col, row))
        lon0, lat0 = gdal_lonlat(transformer, 0, 0)
        lon1, lat1 = gdal_lonlat(transformer, 1, 1)
        pixel = math.hypot(lon1 - lon0, lat1 - lat0)
        for lon, lat in ring:
            off = edge.Distance(ogr.CreateGeometryFromWkt(f"POINT ({lon} {lat})"))
            self.assertLessEqual(off, pixel, f"{name}: vertex {lon}, {lat} off the edge")
        props = item["properties"]
        self.assertNotIn("proj:transform", props)
        self.assertNotIn("proj:bbox", props)
        self.assertEqual(props["proj:shape"], [h, w])
        return item

    def test_gcp_rasters(self):
        for name in ("gcp", "gcp_curved", "identity"):
            with self.subTest(name=name):
                props = self.assertGdalFootprint(name)["properties"]
                self.assertEqual(props["proj:epsg"], UTM31)
                back = osr.SpatialReference()
                back.ImportFromWkt(props["proj:wkt2"])
                self.assertTrue(back.IsSame(gdal.Open(FILES[name]).GetGCPSpatialRef(),
                                            ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES"]))

    def test_rpc_rasters(self):
        for name in ("rpc", "rpc_height"):
            with self.subTest(name=name):
                props = self.assertGdalFootprint(name)["properties"]
                self.assertIsNone(props["proj:epsg"])
                self.assertNotIn("proj:wkt2", props)

    def test_crs_without_geotransform(self):
        item = items_by_input(FILES["crs_only"])[FILES["crs_only"]]
        self.assertValid(item)
        props = item["properties"]
        self.assertEqual(props["proj:epsg"], 3035)
        back = osr.SpatialReference()
        back.ImportFromWkt(props["proj:wkt2"])
        self.assertTrue(back.IsSame(gdal.Open(FILES["crs_only"]).GetSpatialRef(),
                                    ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES"]))
        self.assertIsNone(item["geometry"])
        self.assertNotIn("proj:transform", props)

    def test_gcps_without_crs(self):
        item = items_by_input(FILES["gcp_no_crs"])[FILES["gcp_no_crs"]]
        self.assertValid(item)
        self.assertIsNone(item["geometry"])
        self.assertNotIn("bbox", item)
        self.assertIsNone(item["properties"]["proj:epsg"])
        self.assertNotIn("proj:wkt2", item["properties"])

    def test_ignore_georeferencing(self):
        items = items_by_input("--ignore-georeferencing", FILES["gcp"], FILES["rpc"], FILES["crs_only"])
        for item in items.values():
            self.assertIsNone(item["geometry"])
            self.assertIsNone(item["properties"]["proj:epsg"])
            self.assertNotIn("proj:wkt2", item["properties"])


class BandFields(Checks):
    def test_sampling_histogram_and_eo_bands(self):
        items = items_by_input(FILES["bands"], FILES["plain"], FILES["gcp"])
        for path, item in items.items():
            with self.subTest(path=path):
                self.assertValid(item)
                ds = gdal.Open(path)
                data = item["assets"]["data"]
                sampling = (ds.GetMetadataItem("AREA_OR_POINT") or "").lower()
                want_eo = []
                named = False
                for number, got in enumerate(data["raster:bands"], start=1):
                    band = ds.GetRasterBand(number)
                    self.assertEqual(got.get("sampling"), sampling or None)
                    held = band.GetDefaultHistogram(force=False)
                    want = None if held is None else {
                        "count": held[2], "min": held[0], "max": held[1], "buckets": held[3]}
                    self.assertEqual(got.get("histogram"), want, f"band {number}")
                    self.assertNotIn(COMPUTED, got)
                    interp = band.GetColorInterpretation()
                    name = band.GetDescription() or (
                        gdal.GetColorInterpretationName(interp).lower()
                        if interp != gdal.GCI_Undefined else f"b{number}")
                    named = named or bool(band.GetDescription()) or interp != gdal.GCI_Undefined
                    entry = {"name": name}
                    if interp in COMMON_NAMES:
                        entry["common_name"] = COMMON_NAMES[interp]
                    want_eo.append(entry)
                self.assertEqual(data.get("eo:bands"), want_eo if named else None)
                self.assertEqual(EO in item["stac_extensions"], named)
        # The cases the table must hold.
        bands = items[FILES["bands"]]["assets"]["data"]
        self.assertEqual([b["name"] for b in bands["eo:bands"]], ["first", "green", "blue"])
        self.assertEqual(bands["raster:bands"][1]["histogram"]["buckets"], list(range(1, 257)))
        self.assertEqual(bands["raster:bands"][0]["sampling"], "point")
        self.assertNotIn("eo:bands", items[FILES["plain"]]["assets"]["data"])
        # The EO schema is applied: a common name it does not know is refused.
        bad = json.loads(json.dumps(items[FILES["bands"]]))
        bad["assets"]["data"]["eo:bands"][0]["common_name"] = "crimson"
        self.assertNotEqual(schema_errors(bad), [])


class Statistics(Checks):
    NAMES = ("rgb_ovr", "rgb_ext", "rgb", "float", "int16")

    def test_statistics_and_histograms_as_gdal_computes_them(self):
        before = sorted(os.listdir(WORK))
        items = items_by_input("--stac-statistics", *[FILES[n] for n in self.NAMES])
        self.assertEqual(sorted(os.listdir(WORK)), before, "no side file written")
        for name in self.NAMES:
            copy = os.path.join(COPIES, os.path.basename(FILES[name]))
            ds = gdal.Open(copy)
            item = items[FILES[name]]
            self.assertValid(item)
            for number, got in enumerate(item["assets"]["data"]["raster:bands"], start=1):
                with self.subTest(name=name, band=number):
                    band = ds.GetRasterBand(number)
                    minimum, maximum, mean, stddev = band.ComputeStatistics(True)
                    want = {"minimum": minimum, "maximum": maximum, "mean": mean, "stddev": stddev,
                            "valid_percent": float(band.GetMetadataItem("STATISTICS_VALID_PERCENT"))}
                    self.assertEqual(set(got["statistics"]), set(want))
                    for key, value in want.items():
                        self.assertAlmostEqual(got["statistics"][key], value,
                                               delta=1e-9 * max(1, abs(value)), msg=key)
                    if band.DataType == gdal.GDT_Byte:
                        low, high = -0.5, 255.5
                    else:
                        half = (maximum - minimum) / (2 * 255)
                        low, high = minimum - half, maximum + half
                    buckets = band.GetHistogram(low, high, 256, include_out_of_range=0, approx_ok=1)
                    self.assertEqual(got["histogram"], {"count": 256, "min": low, "max": high,
                                                        "buckets": buckets})
                    self.assertEqual(got[COMPUTED], ["statistics", "histogram"])
        # The overview GDAL samples is not the full band: the counts say which pixels were read.
        full = 1024 * 1024
        for name in ("rgb_ovr", "rgb_ext"):
            self.assertLess(sum(items[FILES[name]]["assets"]["data"]["raster:bands"][0]["histogram"]["buckets"]),
                            full)
        # Held statistics are not what the pixels say: computed ones replace them.
        self.assertGreater(items[FILES["float"]]["assets"]["data"]["raster:bands"][0]["statistics"]["mean"], 4)

    def test_without_the_option_nothing_is_computed(self):
        items = items_by_input(FILES["rgb"], FILES["float"])
        for item in items.values():
            for got in item["assets"]["data"]["raster:bands"]:
                self.assertNotIn(COMPUTED, got)
                self.assertNotIn("histogram", got)
        self.assertEqual(items[FILES["float"]]["assets"]["data"]["raster:bands"][0]["statistics"]["mean"], 0.5)
        self.assertNotIn("statistics", items[FILES["rgb"]]["assets"]["data"]["raster:bands"][0])


class Checksums(Checks):
    def test_checksum_against_sha256sum(self):
        paths = [FILES[n] for n in ("rgb", "bands", "rpc_height")]
        items = items_by_input("--stac-checksum", *paths)
        out = subprocess.run(["sha256sum", *paths], capture_output=True, text=True, check=True).stdout
        sums = {line.split("  ", 1)[1]: line.split("  ", 1)[0] for line in out.splitlines()}
        for path in paths:
            with self.subTest(path=path):
                item = items[path]
                self.assertValid(item)
                self.assertEqual(item["assets"]["data"]["file:checksum"], "1220" + sums[path])
                for key, asset in item["assets"].items():
                    if key != "data":
                        self.assertNotIn("file:checksum", asset)
        # The rest of each Item as without the option (its file's size and time are read with
        # the checksum).
        plain = items_by_input(*paths)
        for path in paths:
            with self.subTest(path=path):
                self.assertNotIn("file:checksum", plain[path]["assets"]["data"])
                summed = json.loads(json.dumps(items[path]))
                del summed["assets"]["data"]["file:checksum"]
                self.assertEqual(summed, plain[path])
        # A checksum the schema takes, and one it refuses (not hex).
        bad = json.loads(json.dumps(items[paths[0]]))
        bad["assets"]["data"]["file:checksum"] = "not hex"
        self.assertNotEqual(schema_errors(bad), [])


class Options(Checks):
    def test_the_options_need_stac(self):
        for option in ("--stac-statistics", "--stac-checksum"):
            for fmt in ([], ["--jsonl"], ["--json"]):
                with self.subTest(option=option, fmt=fmt):
                    code, out, err = run_tool(*fmt, option, FILES["rgb"])
                    self.assertEqual(code, 2)
                    self.assertEqual(out, "")
                    self.assertIn(option, err)
                    self.assertIn("need --stac", err)

    def test_a_resumed_file_of_the_other_choice_is_refused(self):
        # Items with and without checksums or computed statistics never mix in one file.
        target = os.path.join(os.path.dirname(WORK), "resumed.jsonl")
        inputs = [FILES["gcp"], FILES["rpc"]]
        for written, resumed in (([], ["--stac-checksum"]), (["--stac-statistics"], [])):
            with self.subTest(written=written, resumed=resumed):
                if os.path.exists(target):
                    os.remove(target)
                code, _, err = run_tool("--stac", *written, "-q", "-o", target, *inputs)
                self.assertEqual(code, 0, err)
                with open(target, "rb") as f:
                    content = f.read()
                code, out, err = run_tool("--stac", *resumed, "--resume", "-q", "-o", target, *inputs)
                self.assertEqual((code, out), (2, ""), err)
                option = (written + resumed)[0]
                self.assertIn(f"{option} was '{'yes' if written else 'no'}', this run has "
                              f"'{'no' if written else 'yes'}'", err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), content)


def main():
    global TOOL, WORK, FILES, COPIES, EO_VALIDATOR
    if len(sys.argv) != 2:
        print("usage: check_stac_fields.py PATH/TO/gdallib-info", file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1])
    stac.TOOL = TOOL
    stac.VALIDATORS = stac.validators()
    with open(os.path.join(stac.SCHEMAS, "eo.json"), encoding="utf-8") as f:
        EO_VALIDATOR = jsonschema.Draft7Validator(json.load(f))
    with tempfile.TemporaryDirectory(prefix="gdallib-info-stac-fields-") as work:
        WORK = os.path.join(os.path.realpath(work), "in")
        COPIES = os.path.join(os.path.realpath(work), "copies")
        os.makedirs(WORK)
        FILES = make_files(WORK)
        shutil.copytree(WORK, COPIES)
        suite = unittest.TestSuite()
        loader = unittest.TestLoader()
        for case in (Footprints, BandFields, Statistics, Checksums, Options):
            suite.addTests(loader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
