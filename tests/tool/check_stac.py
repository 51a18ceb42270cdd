#!/usr/bin/python3
"""Checks gdallib-info --stac against GDAL's own answers for the same files.

    /usr/bin/python3 check_stac.py PATH/TO/gdallib-info

Makes its rasters with osgeo.gdal in a temporary folder (across the antimeridian: geographic
over 180 degrees and a UTM zone 60 tile; one holding the north pole in polar stereographic, one
the south pole; a world grid from 0 to 360 degrees; a rotated one; one without georeferencing;
State Plane in US feet; a netCDF with sub-datasets and time coverage; NaN nodata; a COG; files
of one name in two folders), scans the folder with
--stac and compares every field of every Item with what GDAL's Python bindings say of the same
file: shape, transform, EPSG code, WKT2, nodata, scale and offset, statistics, file sizes, the
data type, the datetime; that the footprint holds every transformed corner and edge point; and
that each Item validates against the STAC 1.0.0 Item schema and the projection, raster and file
extension schemas (copies in stac-schemas/, validated offline with python3-jsonschema).
Ends with the line "N passed, M failed"; the exit status is non-zero when anything failed.
"""

import datetime
import json
import re
import math
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema
from osgeo import gdal, ogr, osr

import check_gdallib_info as describe_checks

gdal.UseExceptions()

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "stac-schemas")
TOOL = None
WORK = None
SCAN = None  # the scanned folder
FILES = {}   # short name -> path

ITEM_SCHEMA = "https://schemas.stacspec.org/v1.0.0/item-spec/json-schema/item.json"
COLLECTION_SCHEMA = "https://schemas.stacspec.org/v1.0.0/collection-spec/json-schema/collection.json"
CONSUMERS = os.path.join(os.path.dirname(HERE), "stac-consumers")
EXTENSIONS = {
    "projection": "https://stac-extensions.github.io/projection/v1.1.0/schema.json",
    "raster": "https://stac-extensions.github.io/raster/v1.1.0/schema.json",
    "file": "https://stac-extensions.github.io/file/v2.1.0/schema.json",
    "eo": "https://stac-extensions.github.io/eo/v1.1.0/schema.json",
}
# Declared by an Item only when its data asset has eo:bands.
OPTIONAL_EXTENSIONS = {"eo"}
STAC_TYPES = {
    "Byte": "uint8", "UInt16": "uint16", "Int16": "int16", "UInt32": "uint32", "Int32": "int32",
    "UInt64": "uint64", "Int64": "int64", "Float32": "float32", "Float64": "float64",
    "CInt16": "cint16", "CInt32": "cint32", "CFloat32": "cfloat32", "CFloat64": "cfloat64",
}
GEOTIFF = "image/tiff; application=geotiff"
COG = GEOTIFF + "; profile=cloud-optimized"
EDGE_POINTS = 100
TIFF_DATETIME = "2021:03:04 05:06:07"
NC_START, NC_END = "2020-01-01T00:00:00Z", "2020-12-31T23:59:59Z"


# --- schemas ----------------------------------------------------------------------------------

def no_network(uri):
    raise AssertionError(f"schema {uri} is not in stac-schemas/: validation stays offline")


def validators():
    """A Draft 7 validator per schema, every $ref resolved from the local copies."""
    store = {}
    for name in sorted(os.listdir(SCHEMAS)):
        if name.endswith(".json"):
            with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
                schema = json.load(f)
            store[schema["$id"].rstrip("#")] = schema
    # GeoJSON's Geometry.json is Feature.json's geometry without null and without collections.
    feature = store["https://geojson.org/schema/Feature.json"]
    store["https://geojson.org/schema/Geometry.json"] = {
        "$schema": "http://json-schema.org/draft-07/schema#",
        "$id": "https://geojson.org/schema/Geometry.json",
        "oneOf": [g for g in feature["properties"]["geometry"]["oneOf"]
                  if g.get("type") != "null" and g.get("title") != "GeoJSON GeometryCollection"],
    }
    # The Collection schema refers to JSON Schema's own meta-schema, which jsonschema carries.
    meta = jsonschema.Draft7Validator.META_SCHEMA
    store[meta["$id"].rstrip("#")] = meta
    out = {}
    for key, uri in [("item", ITEM_SCHEMA), ("collection", COLLECTION_SCHEMA)] + sorted(EXTENSIONS.items()):
        schema = store[uri]
        resolver = jsonschema.RefResolver(uri, schema, store=store,
                                          handlers={"http": no_network, "https": no_network})
        out[key] = jsonschema.Draft7Validator(schema, resolver=resolver,
                                              format_checker=jsonschema.draft7_format_checker)
    return out


VALIDATORS = None


def schema_errors(item, kinds=("item", "file", "projection", "raster", "eo")):
    errors = []
    for key in kinds:
        if key in OPTIONAL_EXTENSIONS and EXTENSIONS[key] not in item.get("stac_extensions", []):
            continue
        for e in VALIDATORS[key].iter_errors(item):
            errors.append(f"{key}: {'/'.join(map(str, e.absolute_path))}: {e.message[:300]}")
    return errors


# --- the tool ---------------------------------------------------------------------------------

def run_tool(*args, stdin=None):
    proc = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, input=stdin)
    return proc.returncode, proc.stdout, proc.stderr


def items_of(out):
    return [json.loads(line) for line in out.splitlines()]


def stac_id(input_text):
    """The Item id of an input: no leading "./", "%" and "/" percent-encoded."""
    text = input_text[2:] if input_text.startswith("./") else input_text
    return text.replace("%", "%25").replace("/", "%2F")


def asset_key_ok(key):
    return re.fullmatch(r"(data|metadata|overview|mask|source)(-[2-9]|-[1-9][0-9]+)?", key) is not None


# --- rasters ----------------------------------------------------------------------------------

def srs_of(epsg):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    return srs.ExportToWkt()


def make_tif(path, size, gt, wkt, dtype=gdal.GDT_Byte, nodata=None, metadata=None):
    ds = gdal.GetDriverByName("GTiff").Create(path, size[0], size[1], 1, dtype)
    if gt is not None:
        ds.SetGeoTransform(gt)
    if wkt:
        ds.SetProjection(wkt)
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.Fill(3)
    for key, value in (metadata or {}).items():
        ds.SetMetadataItem(key, value)
    ds = None
    return path


def make_files(scan):
    files = {}
    # 170 to 190 degrees east: across the antimeridian in geographic coordinates; NaN nodata,
    # scale, offset, unit and statistics kept in the file.
    path = os.path.join(scan, "geo180.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, 40, 20, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((170, 0.5, 0, 10, 0, -0.5))
    ds.SetProjection(srs_of(4326))
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(float("nan"))
    band.SetScale(0.5)
    band.SetOffset(10)
    band.SetUnitType("m")
    band.Fill(2)
    band.SetStatistics(1.0, 4.0, 2.5, 0.75)
    band.SetMetadataItem("STATISTICS_VALID_PERCENT", "87.5")
    ds = None
    files["geo180"] = path

    # A UTM zone 60 tile reaching past 180 degrees; TIFF's date-time tag; statistics in a
    # .aux.xml side file.
    path = make_tif(os.path.join(scan, "utm60.tif"), (100, 100), (700000, 1000, 0, 5000000, 0, -1000),
                    srs_of(32660), gdal.GDT_Int16, nodata=-9999,
                    metadata={"TIFFTAG_DATETIME": TIFF_DATETIME})
    ds = gdal.Open(path)
    ds.GetRasterBand(1).SetStatistics(3.0, 3.0, 3.0, 0.0)
    ds = None
    assert os.path.isfile(path + ".aux.xml")
    files["utm60"] = path

    # North polar stereographic around the pole (off centre).
    files["polar"] = make_tif(os.path.join(scan, "polar.tif"), (100, 100),
                              (-900000, 20000, 0, 1100000, 0, -20000), srs_of(3413))
    # A large grid of small pixels whose straight edges curve strongly in longitude and
    # latitude: the footprint must follow them to within a fraction of a pixel. Sparse: no
    # pixel is written, the file stays small.
    path = os.path.join(scan, "arctic_big.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, 4000, 3000, 1, gdal.GDT_Byte, ["SPARSE_OK=TRUE"])
    ds.SetGeoTransform((500000, 1000, 0, 1500000, 0, -1000))
    ds.SetProjection(srs_of(3413))
    ds = None
    files["arctic_big"] = path
    # The south pole in Antarctic polar stereographic, and a world grid from 0 to 360 degrees.
    files["south"] = make_tif(os.path.join(scan, "south.tif"), (60, 50),
                              (-1200000, 40000, 0, 900000, 0, -40000), srs_of(3031))
    files["world360"] = make_tif(os.path.join(scan, "world360.tif"), (100, 50),
                                 (0, 3.6, 0, 90, 0, -3.6), srs_of(4326))
    # A rotated grid.
    files["rotated"] = make_tif(os.path.join(scan, "rotated.tif"), (50, 40),
                                (500000, 30, 5, 5000000, 5, -30), srs_of(32633), gdal.GDT_UInt16,
                                nodata=65535)
    # No georeferencing at all.
    files["nogeo"] = make_tif(os.path.join(scan, "nogeo.tif"), (9, 7), None, None, gdal.GDT_Float64)

    # State Plane: GDAL names the metre zone, the unit is the US survey foot (the library gives
    # the feet zone's code).
    wkt = srs_of(26943)
    metre = 'UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting"'
    assert metre in wkt
    wkt = wkt.replace(metre, 'UNIT["US survey foot",0.304800609601219,AUTHORITY["EPSG","9003"]],'
                             'AXIS["Easting"')
    base = make_tif(os.path.join(scan, "feet_base.tif"), (8, 8), None, None)
    files["feet"] = os.path.join(scan, "feet.vrt")
    vrt = gdal.Translate(files["feet"], base, format="VRT")
    vrt.SetProjection(wkt)
    vrt.SetGeoTransform((6000000, 100, 0, 2000000, 0, -100))
    vrt = None

    # netCDF with two variables on a geographic grid, and ACDD time coverage.
    path = os.path.join(scan, "vars.nc")
    nc = gdal.GetDriverByName("netCDF").CreateMultiDimensional(path)
    root = nc.GetRootGroup()
    for name, value in (("time_coverage_start", NC_START), ("time_coverage_end", NC_END)):
        attr = root.CreateAttribute(name, [], gdal.ExtendedDataType.CreateString())
        attr.Write(value)
    dy = root.CreateDimension("lat", None, None, 5)
    dx = root.CreateDimension("lon", None, None, 7)
    lat = root.CreateMDArray("lat", [dy], gdal.ExtendedDataType.Create(gdal.GDT_Float64))
    lat.Write([50.5 - i for i in range(5)])
    lon = root.CreateMDArray("lon", [dx], gdal.ExtendedDataType.Create(gdal.GDT_Float64))
    lon.Write([10.5 + i for i in range(7)])
    for name, dtype in [("height", gdal.GDT_Float64), ("count", gdal.GDT_Int16)]:
        var = root.CreateMDArray(name, [dy, dx], gdal.ExtendedDataType.Create(dtype))
        var.Write(bytes(5 * 7 * gdal.GetDataTypeSize(dtype) // 8))
    del var, lat, lon, dx, dy, attr, root, nc
    files["netcdf"] = path

    # A cloud-optimized GeoTIFF.
    mem = gdal.GetDriverByName("MEM").Create("", 64, 64, 1, gdal.GDT_Byte)
    mem.SetGeoTransform((5, 0.01, 0, 45, 0, -0.01))
    mem.SetProjection(srs_of(4326))
    files["cog"] = os.path.join(scan, "cog.tif")
    gdal.Translate(files["cog"], mem, format="COG")
    mem = None

    # One name in two folders.
    for sub in ("a", "b"):
        os.makedirs(os.path.join(scan, sub))
        files[f"same_{sub}"] = make_tif(os.path.join(scan, sub, "same.tif"), (4, 4),
                                        (0, 1, 0, 0, 0, -1), srs_of(32633))
    return files


# --- what GDAL says ---------------------------------------------------------------------------

def sub_datasets(path):
    ds = gdal.Open(path)
    names = [v for k, v in (ds.GetMetadata("SUBDATASETS") or {}).items() if k.endswith("_NAME")]
    return sorted(names, key=lambda n: int([k for k, v in ds.GetMetadata("SUBDATASETS").items()
                                            if v == n][0].split("_")[1])) or [path]


def nodata_json(value):
    return describe_checks.nodata_json(value)


def traditional(srs):
    srs = srs.Clone()
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return srs


def wgs84():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return srs


def edge_pixels(w, h):
    """Pixel-corner points along the four edges, each with its neighbour one pixel on."""
    out = []
    corners = [(0, 0), (w, 0), (w, h), (0, h)]
    for (ax, ay), (bx, by) in zip(corners, corners[1:] + corners[:1]):
        length = math.hypot(bx - ax, by - ay)
        for k in range(EDGE_POINTS + 1):
            t = k / EDGE_POINTS
            step = min(1.0, length) / length
            t2 = t + step if t + step <= 1 else t - step
            out.append(((ax + t * (bx - ax), ay + t * (by - ay)),
                        (ax + t2 * (bx - ax), ay + t2 * (by - ay))))
    return out


def apply_gt(gt, col, row):
    return gt[0] + col * gt[1] + row * gt[2], gt[3] + col * gt[4] + row * gt[5]


def wrap(lon):
    while lon > 180:
        lon -= 360
    while lon < -180:
        lon += 360
    return lon


def contains_pole(ds, lat):
    ct = osr.CoordinateTransformation(wgs84(), traditional(ds.GetSpatialRef()))
    try:
        x, y, _ = ct.TransformPoint(0, lat)
    except RuntimeError:
        return False
    ok, inv = True, gdal.InvGeoTransform(ds.GetGeoTransform())
    col, row = inv[0] + x * inv[1] + y * inv[2], inv[3] + x * inv[4] + y * inv[5]
    return ok and 0 <= col <= ds.RasterXSize and 0 <= row <= ds.RasterYSize


def ring_area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:])) / 2


def expected_datetime(ds, path):
    md = ds.GetMetadata() or {}
    start, end = md.get("NC_GLOBAL#time_coverage_start"), md.get("NC_GLOBAL#time_coverage_end")
    if start and end:
        return None, start, end
    if md.get("TIFFTAG_DATETIME"):
        d = datetime.datetime.strptime(md["TIFFTAG_DATETIME"], "%Y:%m:%d %H:%M:%S")
        return d.strftime("%Y-%m-%dT%H:%M:%SZ"), None, None
    mtime = datetime.datetime.fromtimestamp(int(os.stat(path).st_mtime), datetime.timezone.utc)
    return mtime.strftime("%Y-%m-%dT%H:%M:%SZ"), None, None


# --- comparison -------------------------------------------------------------------------------

class Checks(unittest.TestCase):
    maxDiff = None

    def assertNumbers(self, got, want, what, rel=1e-12):
        self.assertEqual(len(got), len(want), what)
        for i, (g, w) in enumerate(zip(got, want)):
            self.assertAlmostEqual(g, w, delta=rel * max(1.0, abs(w)), msg=f"{what}[{i}]")

    def assertValid(self, item):
        self.assertEqual(schema_errors(item), [], item.get("id"))

    def assertFootprint(self, item, ds):
        geometry, bbox = item["geometry"], item["bbox"]
        polygons = geometry["coordinates"] if geometry["type"] == "MultiPolygon" else [geometry["coordinates"]]
        for polygon in polygons:
            ring = polygon[0]
            self.assertEqual(ring[0], ring[-1], "closed ring")
            self.assertGreater(ring_area(ring), 0, "counter-clockwise exterior ring")
            for lon, lat in ring:
                self.assertTrue(-180 <= lon <= 180 and -90 <= lat <= 90, (lon, lat))
        shape = ogr.CreateGeometryFromJson(json.dumps(geometry))
        self.assertTrue(shape.IsValid(), "a valid geometry")
        ct = osr.CoordinateTransformation(traditional(ds.GetSpatialRef()), wgs84())
        gt = ds.GetGeoTransform()
        west, south, east, north = bbox
        for (px, py), (nx, ny) in edge_pixels(ds.RasterXSize, ds.RasterYSize):
            lon, lat, _ = ct.TransformPoint(*apply_gt(gt, px, py))
            nlon, nlat, _ = ct.TransformPoint(*apply_gt(gt, nx, ny))
            # Half a pixel's size in degrees here: the footprint follows the edge closer than that.
            tol = 0.5 * math.hypot(wrap(nlon - lon), nlat - lat) + 1e-9
            lon = wrap(lon)
            near = min(shape.Distance(ogr.CreateGeometryFromWkt(f"POINT ({x} {lat})"))
                       for x in {lon, lon - 360 if lon > 0 else lon + 360})
            self.assertLessEqual(near, tol, f"edge point {lon}, {lat} of {item['id']}")
            self.assertTrue(south - tol <= lat <= north + tol, (lat, bbox))
            if west <= east:
                self.assertTrue(west - tol <= lon <= east + tol, (lon, bbox))
            else:
                self.assertTrue(lon >= west - tol or lon <= east + tol, (lon, bbox))
        # And no more: every vertex lies on the raster's edge (but those where the ring is cut
        # at the antimeridian or runs along a pole's parallel).
        back = osr.CoordinateTransformation(wgs84(), traditional(ds.GetSpatialRef()))
        inv = gdal.InvGeoTransform(gt)
        for polygon in polygons:
            for lon, lat in polygon[0]:
                if abs(lat) == 90 or abs(lon) == 180:
                    continue
                offs = []
                for turn in (0, 360, -360):  # a geographic grid may run past 180 degrees
                    x, y, _ = back.TransformPoint(lon + turn, lat)
                    col, row = inv[0] + x * inv[1] + y * inv[2], inv[3] + x * inv[4] + y * inv[5]
                    if -1e-3 <= col <= ds.RasterXSize + 1e-3 and -1e-3 <= row <= ds.RasterYSize + 1e-3:
                        offs.append(min(abs(col), abs(row), abs(col - ds.RasterXSize),
                                        abs(row - ds.RasterYSize)))
                off = min(offs, default=math.inf)
                self.assertLess(off, 1e-3, f"vertex {lon}, {lat} is {off} pixels off the edge")
        for pole in (90, -90):
            if contains_pole(ds, pole):
                self.assertEqual(north if pole > 0 else south, pole)
                self.assertEqual((west, east), (-180, 180))
                for lon in range(-170, 180, 20):
                    point = ogr.CreateGeometryFromWkt(f"POINT ({lon} {pole - 0.01 * (pole / 90)})")
                    self.assertTrue(shape.Contains(point), f"{lon} near the pole")

    def assertItemMatchesGDAL(self, item, input_text, gdal_name, describe_cov):
        self.assertValid(item)
        ds = gdal.Open(gdal_name)
        path = ds.GetFileList()[0]
        self.assertEqual(item["type"], "Feature")
        self.assertEqual(item["stac_version"], "1.0.0")
        eo = "eo:bands" in item["assets"]["data"]
        self.assertEqual(sorted(item["stac_extensions"]),
                         sorted(v for k, v in EXTENSIONS.items() if k not in OPTIONAL_EXTENSIONS or eo))
        sub = gdal_name.split('":')[-1] if gdal_name != path else None
        self.assertEqual(item["id"], stac_id(input_text + (f":{sub}" if sub else "")))
        self.assertNotIn("/", item["id"])
        self.assertNotIn("collection", item)
        self.assertEqual(item["links"], [])  # standard output: no file to be the Item's self

        props = item["properties"]
        self.assertEqual(props["proj:shape"], [ds.RasterYSize, ds.RasterXSize])
        gt = ds.GetGeoTransform(can_return_null=True)
        srs = ds.GetSpatialRef()
        if gt is None:
            self.assertNotIn("proj:transform", props)
            self.assertNotIn("proj:bbox", props)
        else:
            self.assertNumbers(props["proj:transform"], [gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]],
                               "proj:transform")
            xs, ys = zip(*[apply_gt(gt, c, r) for c in (0, ds.RasterXSize) for r in (0, ds.RasterYSize)])
            self.assertNumbers(props["proj:bbox"], [min(xs), min(ys), max(xs), max(ys)], "proj:bbox")
        self.assertEqual(props["proj:epsg"], describe_checks.gdal_epsg(ds.GetProjectionRef()))
        if gt is None or srs is None:
            # A grid without a CRS has no footprint in WGS84.
            self.assertIsNone(item["geometry"])
            self.assertNotIn("bbox", item)
            self.assertNotIn("proj:wkt2", props)
        else:
            self.assertEqual(props["proj:epsg"], describe_cov["grid"]["crs"]["epsg"])
            back = osr.SpatialReference()
            back.ImportFromWkt(props["proj:wkt2"])
            self.assertTrue(back.IsSame(srs, ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES"]),
                            props["proj:wkt2"])
            self.assertFootprint(item, ds)

        at, start, end = expected_datetime(ds, path)
        self.assertEqual(props["datetime"], at)
        self.assertEqual(props.get("start_datetime"), start)
        self.assertEqual(props.get("end_datetime"), end)

        data = item["assets"]["data"]
        # The scan's inputs are absolute paths: the href is the file GDAL reads, and for a
        # sub-dataset GDAL's name of it, which opens as that band.
        self.assertEqual(data["href"], gdal_name if sub else input_text)
        self.assertTrue(os.path.isabs(data["href"]) or sub, data["href"])
        opened = gdal.Open(data["href"])
        self.assertEqual((opened.RasterXSize, opened.RasterYSize, opened.RasterCount),
                         (ds.RasterXSize, ds.RasterYSize, ds.RasterCount))
        self.assertEqual(data.get("title"), gdal_name if sub else None)
        self.assertEqual(data["roles"], ["data"])
        self.assertEqual(data["file:size"], os.path.getsize(path))
        if ds.GetDriver().ShortName == "GTiff":
            layout = ds.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE")
            self.assertEqual(data["type"], COG if layout == "COG" else GEOTIFF)
        elif ds.GetDriver().ShortName == "netCDF":
            self.assertEqual(data["type"], "application/netcdf")
        bands = data["raster:bands"]
        self.assertEqual(len(bands), ds.RasterCount)
        for number, got in enumerate(bands, start=1):
            band = ds.GetRasterBand(number)
            want = {"data_type": STAC_TYPES[gdal.GetDataTypeName(band.DataType)]}
            if band.GetNoDataValue() is not None:
                want["nodata"] = nodata_json(band.GetNoDataValue())
            if band.GetScale() is not None:
                want["scale"] = band.GetScale()
            if band.GetOffset() is not None:
                want["offset"] = band.GetOffset()
            if band.GetUnitType():
                want["unit"] = band.GetUnitType()
            if gt is not None and srs is not None and srs.IsProjected():
                want["spatial_resolution"] = 0.5 * (math.hypot(gt[1], gt[4]) + math.hypot(gt[2], gt[5])) \
                    * srs.GetLinearUnits()
            stats = {key: band.GetMetadataItem(f"STATISTICS_{key.upper()}")
                     for key in ("minimum", "maximum", "mean", "stddev", "valid_percent")}
            if stats["minimum"] is not None:
                want["statistics"] = {k: float(v) for k, v in stats.items() if v is not None}
            sampling = (ds.GetMetadataItem("AREA_OR_POINT") or "").lower()
            if sampling in ("area", "point"):
                want["sampling"] = sampling
            held = band.GetDefaultHistogram(force=False)
            if held is not None:
                want["histogram"] = {"count": held[2], "min": held[0], "max": held[1], "buckets": held[3]}
            self.assertEqual(set(got), set(want), f"band {number} keys")
            for key, value in want.items():
                if isinstance(value, float):
                    self.assertAlmostEqual(got[key], value, delta=1e-9 * max(1, abs(value)), msg=key)
                else:
                    self.assertEqual(got[key], value, key)

        # Every other file GDAL lists is an asset of its own, keyed by its role, with its
        # absolute path and size.
        side = {os.path.abspath(f) for f in ds.GetFileList()[1:]}
        others = {k: v for k, v in item["assets"].items() if k != "data"}
        self.assertEqual({asset["href"] for asset in others.values()}, side)
        for key, asset in others.items():
            self.assertTrue(asset_key_ok(key), key)
            self.assertTrue(key.startswith({"data-mask": "mask"}.get(asset["roles"][0], asset["roles"][0])), key)
            self.assertEqual(asset["file:size"], os.path.getsize(asset["href"]))


class ScannedFolder(Checks):
    """The scanned folder, --stac against --jsonl and GDAL."""

    @classmethod
    def setUpClass(cls):
        cls.rc, out, cls.err = run_tool("--stac", "-j", "1", "-r", SCAN)
        cls.out = out
        cls.items = items_of(out)
        rc, jsonl, err = run_tool("--jsonl", "-j", "1", "-r", SCAN)
        assert rc == 0, err
        cls.described = [json.loads(line) for line in jsonl.splitlines()]

    def test_one_item_per_coverage_in_input_order(self):
        self.assertEqual(self.rc, 0, self.err)
        coverages = [(entry["input"], cov) for entry in self.described for cov in entry["coverages"]]
        self.assertEqual(len(self.items), len(coverages))
        ids = [item["id"] for item in self.items]
        self.assertEqual(len(set(ids)), len(ids), "ids are unique")
        self.assertIn(stac_id(FILES["same_a"]), ids)
        self.assertIn(stac_id(FILES["same_b"]), ids)
        for item, (input_text, cov) in zip(self.items, coverages):
            with self.subTest(item=item["id"]):
                self.assertItemMatchesGDAL(item, input_text, cov["display_name"], cov)

    def test_same_whatever_the_jobs(self):
        for jobs in ("3", "8"):
            rc, out, err = run_tool("--stac", "-j", jobs, "-r", SCAN)
            self.assertEqual(rc, 0, err)
            self.assertEqual(out, self.out, f"--jobs {jobs}")

    def by_id(self, name):
        return {item["id"]: item for item in self.items}[stac_id(FILES[name])]

    def test_antimeridian_rasters_split(self):
        for name in ("geo180", "utm60"):
            item = self.by_id(name)
            self.assertEqual(item["geometry"]["type"], "MultiPolygon", name)
            self.assertEqual(len(item["geometry"]["coordinates"]), 2, name)
            west, _, east, _ = item["bbox"]
            self.assertGreater(west, east, f"{name}: bbox across the antimeridian")
        self.assertNumbers(self.by_id("geo180")["bbox"], [170, 0, -170, 10], "geo180 bbox", 1e-9)

    def test_pole_inside_and_others_not(self):
        polar = self.by_id("polar")
        self.assertEqual(polar["bbox"][3], 90)
        self.assertEqual(self.by_id("rotated")["geometry"]["type"], "Polygon")
        self.assertLess(self.by_id("rotated")["bbox"][3], 90)

    def test_netcdf_sub_datasets_and_time_coverage(self):
        names = sub_datasets(FILES["netcdf"])
        self.assertEqual(len(names), 2)
        items = [item for item in self.items if item["id"].startswith(stac_id(FILES["netcdf"]))]
        self.assertEqual([item["id"] for item in items],
                         [stac_id(FILES["netcdf"] + ":" + n.split('":')[-1]) for n in names])
        for item, name in zip(items, names):
            self.assertEqual(item["assets"]["data"]["href"], name)
            band = gdal.Open(item["assets"]["data"]["href"])
            self.assertEqual(band.GetMetadataItem("NC_GLOBAL#time_coverage_start"), NC_START)
            self.assertEqual(band.GetDescription(), name)
            self.assertEqual(item["assets"]["data"]["title"], name)
            self.assertIsNone(item["properties"]["datetime"])
            self.assertEqual(item["properties"]["start_datetime"], NC_START)
            self.assertEqual(item["properties"]["end_datetime"], NC_END)

    def test_what_each_special_file_gives(self):
        self.assertEqual(self.by_id("utm60")["properties"]["datetime"], "2021-03-04T05:06:07Z")
        geo = self.by_id("geo180")["assets"]["data"]["raster:bands"][0]
        self.assertEqual(geo["nodata"], "nan")
        self.assertEqual(geo["statistics"], {"minimum": 1.0, "maximum": 4.0, "mean": 2.5,
                                             "stddev": 0.75, "valid_percent": 87.5})
        self.assertNotIn("spatial_resolution", geo)  # degrees are no resolution in metres
        self.assertEqual(self.by_id("feet")["properties"]["proj:epsg"], 2227)
        feet = self.by_id("feet")["assets"]["data"]["raster:bands"][0]
        self.assertAlmostEqual(feet["spatial_resolution"], 100 * 0.304800609601219, places=9)
        self.assertEqual(self.by_id("cog")["assets"]["data"]["type"], COG)
        self.assertEqual(self.by_id("rotated")["assets"]["data"]["type"], GEOTIFF)
        aux = self.by_id("utm60")["assets"]["metadata"]
        self.assertEqual(aux["roles"], ["metadata"])
        self.assertEqual(aux["href"], FILES["utm60"] + ".aux.xml")
        self.assertIsNone(self.by_id("nogeo")["geometry"])
        source = self.by_id("feet")["assets"]["source"]
        self.assertEqual(source["roles"], ["source"])


# The raster's date-time metadata -> the Item's datetime (None: the file's modification time).
DATETIME_CASES = [
    ({"ACQUISITIONDATETIME": "2021-03-04T05:06:07.25+02:00"}, "2021-03-04T03:06:07.25Z"),
    ({"ACQUISITIONDATETIME": "2021-03-04T23:30:00-01:00"}, "2021-03-05T00:30:00Z"),
    ({"ACQUISITIONDATETIME": "2021-03-04"}, "2021-03-04T00:00:00Z"),
    ({"ACQUISITIONDATETIME": "2021-03-04 05:06"}, "2021-03-04T05:06:00Z"),
    ({"ACQUISITIONDATETIME": "2021:03:04 05:06:07"}, "2021-03-04T05:06:07Z"),
    ({"ACQUISITIONDATETIME": "2021-02-31T10:00:00+01:00"}, None),
    ({"ACQUISITIONDATETIME": "yesterday"}, None),
    ({"TIFFTAG_DATETIME": "0000:00:00 00:00:00"}, None),
    ({"ACQUISITIONDATETIME": "2020-05-06T07:08:09Z", "TIFFTAG_DATETIME": TIFF_DATETIME},
     "2020-05-06T07:08:09Z"),
    ({"ACQUISITIONDATETIME": "not a date", "TIFFTAG_DATETIME": TIFF_DATETIME}, "2021-03-04T05:06:07Z"),
]


class DateTimes(Checks):
    def test_datetime_from_metadata(self):
        folder = os.path.join(WORK, "datetimes")
        os.makedirs(folder, exist_ok=True)
        paths = [make_tif(os.path.join(folder, f"t{i}.tif"), (2, 2), (0, 1, 0, 0, 0, -1),
                          srs_of(32633), metadata=md) for i, (md, _) in enumerate(DATETIME_CASES)]
        rc, out, err = run_tool("--stac", *paths)
        self.assertEqual(rc, 0, err)
        for item, path, (md, want) in zip(items_of(out), paths, DATETIME_CASES):
            with self.subTest(metadata=md):
                self.assertValid(item)
                if want is None:
                    want = datetime.datetime.fromtimestamp(int(os.stat(path).st_mtime),
                                                           datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                self.assertEqual(item["properties"]["datetime"], want)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Options(Checks):
    def test_collection_written_beside_the_output(self):
        folder = os.path.join(WORK, "collection")
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, "items.jsonl")
        inputs = [FILES[name] for name in ("geo180", "rotated", "utm60", "netcdf", "nogeo")]
        rc, out, err = run_tool("--stac", "--stac-collection", "tiles", "-o", output, "-r", *inputs)
        self.assertEqual(rc, 0, err)
        items = [json.loads(line) for line in open(output, encoding="utf-8")]
        collection = read_json(os.path.join(folder, "collection.json"))
        self.assertEqual(schema_errors(collection, ("collection", "raster")), [])
        self.assertEqual(collection["id"], "tiles")
        for item in items:
            self.assertValid(item)
            self.assertEqual(item["collection"], "tiles")
            links = {link["rel"]: link["href"] for link in item["links"]}
            self.assertEqual(links, {"self": output, "collection": os.path.join(folder, "collection.json")})
        # Spatial extent: geo180 crosses the antimeridian, so the overall box does (west > east),
        # then one box per side of it; every Item's box lies in it.
        boxes = collection["extent"]["spatial"]["bbox"]
        west, south, east, north = boxes[0]
        self.assertGreater(west, east)
        self.assertEqual(len(boxes), 3)
        self.assertEqual(boxes[1][2], 180)
        self.assertEqual(boxes[2][0], -180)
        for item in items:
            if "bbox" not in item:
                continue
            w, s_, e, n = item["bbox"]
            self.assertLessEqual(south, s_)
            self.assertGreaterEqual(north, n)
            spans = [(w, e)] if w <= e else [(w, 180), (-180, e)]
            for lo, hi in spans:
                self.assertTrue(lo >= west or hi <= east, (item["id"], boxes[0]))
        times = [t for item in items for t in (item["properties"]["datetime"],
                 item["properties"].get("start_datetime"), item["properties"].get("end_datetime")) if t]
        self.assertEqual(collection["extent"]["temporal"]["interval"], [[min(times), max(times)]])
        epsgs = sorted({i["properties"]["proj:epsg"] for i in items} - {None})
        self.assertEqual(collection["summaries"]["proj:epsg"], epsgs)
        types = {t["data_type"] for i in items for t in i["assets"]["data"]["raster:bands"]}
        self.assertEqual({t["data_type"] for bands in collection["summaries"]["raster:bands"] for t in bands},
                         types)
        keys = {k for i in items for k in i["assets"]}
        self.assertEqual(set(collection["item_assets"]), keys)
        self.assertEqual(collection["item_assets"]["data"]["roles"], ["data"])
        rels = {link["rel"]: link for link in collection["links"]}
        self.assertEqual(rels["self"]["href"], os.path.join(folder, "collection.json"))
        self.assertEqual(rels["items"]["href"], output)

    def test_collection_file_option_and_resume(self):
        folder = os.path.join(WORK, "collection-resume")
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, "items.jsonl")
        where = os.path.join(folder, "elsewhere.json")
        args = ["--stac", "--stac-collection", "c", "--stac-collection-file", where, "-o", output, "--resume"]
        rc, _, err = run_tool(*args, FILES["rotated"])
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(os.path.join(folder, "collection.json")))
        self.assertEqual(read_json(where)["summaries"]["proj:epsg"], [32633])
        # A resumed run's Collection covers the Items of both runs.
        rc, _, err = run_tool(*args, FILES["rotated"], FILES["feet"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_json(where)["summaries"]["proj:epsg"], [2227, 32633])
        self.assertEqual([l["href"] for l in json.loads(open(output).readline())["links"]
                          if l["rel"] == "collection"], [where])

    def test_relative_hrefs_and_ids_of_relative_inputs(self):
        """From the scan's folder, "./name" inputs: ids without "/", hrefs relative to the output."""
        folder = os.path.join(WORK, "relative", "out")
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, "items.jsonl")
        names = ["./" + os.path.relpath(FILES[n], SCAN) for n in ("utm60", "feet")]
        for relative in (False, True):
            args = ["--stac", "-o", output] + (["--stac-relative-hrefs"] if relative else [])
            proc = subprocess.run([TOOL, *args, *names], cwd=SCAN, capture_output=True, text=True, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            items = [json.loads(line) for line in open(output, encoding="utf-8")]
            self.assertEqual([i["id"] for i in items], [stac_id(n) for n in names])
            for item, name in zip(items, names):
                self.assertValid(item)
                self.assertNotIn("/", item["id"])
                self.assertEqual(item["links"], [{"rel": "self", "href": output, "type": "application/geo+json"}])
                for asset in item["assets"].values():
                    href = asset["href"]
                    self.assertEqual(os.path.isabs(href), not relative, href)
                    # Resolved as pystac does: against the self link's folder.
                    path = os.path.normpath(os.path.join(folder, href))
                    self.assertTrue(os.path.isfile(path), href)
                self.assertEqual(os.path.normpath(os.path.join(folder, item["assets"]["data"]["href"])),
                                 os.path.join(SCAN, name[2:]))

    def test_item_collection_document(self):
        rc, out, err = run_tool("--stac", "--stac-format", "itemcollection", FILES["rotated"], FILES["netcdf"])
        self.assertEqual(rc, 0, err)
        rc, lines, err = run_tool("--stac", FILES["rotated"], FILES["netcdf"])
        document = json.loads(out)
        self.assertEqual(document["type"], "FeatureCollection")
        self.assertEqual(document["features"], items_of(lines))
        rc, out, err = run_tool("--stac", "--stac-format", "itemcollection", os.path.join(WORK, "missing.tif"))
        self.assertEqual(rc, 1)
        self.assertEqual(json.loads(out), {"type": "FeatureCollection", "features": []})

    def test_list_on_standard_input_and_ignored_georeferencing(self):
        rc, out, err = run_tool("--stac", "--ignore-georeferencing", "--files-from", "-",
                                stdin=f"{FILES['rotated']}\n{FILES['utm60']}\n")
        self.assertEqual(rc, 0, err)
        items = items_of(out)
        self.assertEqual([i["id"] for i in items], [stac_id(FILES["rotated"]), stac_id(FILES["utm60"])])
        for item in items:
            self.assertValid(item)
            self.assertIsNone(item["geometry"])
            self.assertIsNone(item["properties"]["proj:epsg"])

    def test_identifier_uri_and_proxy_file_name_the_file_gdal_reads(self):
        rc, out, err = run_tool("--jsonl", FILES["rotated"])
        self.assertEqual(rc, 0, err)
        uri = json.loads(out)["coverages"][0]["uri"]
        proxy = os.path.join(WORK, "rotated.uri")
        with open(proxy, "w", encoding="utf-8") as f:
            f.write("file://" + FILES["rotated"] + "\n")
        rc, out, err = run_tool("--stac", uri, proxy)
        self.assertEqual(rc, 0, err)
        for item, input_text in zip(items_of(out), (uri, proxy)):
            self.assertValid(item)
            self.assertEqual(item["id"], stac_id(input_text))
            self.assertEqual(item["assets"]["data"]["href"], FILES["rotated"])
            self.assertEqual(item["assets"]["data"]["file:size"], os.path.getsize(FILES["rotated"]))

    def test_failed_input_writes_no_item(self):
        missing = os.path.join(WORK, "missing.tif")
        rc, out, err = run_tool("--stac", missing, FILES["rotated"])
        self.assertEqual(rc, 1)
        self.assertEqual([i["id"] for i in items_of(out)], [stac_id(FILES["rotated"])])
        self.assertIn(f"gdallib-info: {missing}: ", err)

    def test_usage_errors(self):
        for args in (["--stac", "--jsonl"], ["--stac", "--json"], ["--stac-collection", "x"],
                     ["--stac", "--stac-collection", "x"],  # nowhere to write collection.json
                     ["--stac", "--stac-relative-hrefs"],  # nothing to be relative to
                     ["--stac", "--stac-format", "geoparquet"],
                     ["--stac", "--stac-format", "itemcollection", "-o", os.path.join(WORK, "r.json"), "--resume"],
                     ["--stac", "--stac-collection-file", os.path.join(WORK, "c.json")],
                     ["--jsonl", "--stac-format", "items"]):
            rc, out, err = run_tool(*args, FILES["rotated"])
            self.assertEqual(rc, 2, args)
            self.assertEqual(out, "", args)
            first, second = err.splitlines()
            self.assertTrue(first.startswith("gdallib-info: "), err)
            self.assertEqual(second, "Try 'gdallib-info --help' for more information.")

    def test_schemas_catch_a_bad_item(self):
        """The validators are live: a wrong field fails them."""
        rc, out, err = run_tool("--stac", FILES["rotated"])
        (item,) = items_of(out)
        self.assertEqual(schema_errors(item), [])
        for key, value in (("proj:shape", [40]), ("proj:epsg", "32633"), ("datetime", "yesterday+01:00")):
            bad = json.loads(out)
            bad["properties"][key] = value
            self.assertNotEqual(schema_errors(bad), [], key)
        bad = json.loads(out)
        bad["assets"]["data"]["raster:bands"][0]["nodata"] = "none"
        self.assertNotEqual(schema_errors(bad), [])
        bad = json.loads(out)
        bad["assets"]["data"]["file:size"] = -1
        self.assertNotEqual(schema_errors(bad), [])
        # Raster 1.1.0 takes "nan" as nodata; the 1.0.0 schema the Items once declared did not.
        good = json.loads(out)
        good["assets"]["data"]["raster:bands"][0]["nodata"] = "nan"
        self.assertEqual(schema_errors(good), [])
        self.assertEqual(VALIDATORS["raster"].schema["$id"].rstrip("#"), EXTENSIONS["raster"])


class Consumers(Checks):
    """Items as consumers without network load them: stac-geoparquet and back."""

    def roundtrip(self, items, name):
        folder = os.path.join(WORK, "consumers")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, name + ".json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(items, f)
        proc = subprocess.run(["node", "--experimental-wasm-modules", "--no-warnings",
                               os.path.join(CONSUMERS, "roundtrip.mjs"), source,
                               os.path.join(folder, name + ".parquet")],
                              cwd=CONSUMERS, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return {row["id"]: row for row in json.loads(proc.stdout)}

    def test_geoparquet_through_rustac_and_duckdb(self):
        # Beside the scan's one-band rasters (eo:bands of a name alone), one whose bands carry
        # common names and a description: eo:bands of different shapes in one table.
        rgb = os.path.join(WORK, "rgba.tif")
        ds = gdal.GetDriverByName("GTiff").Create(rgb, 8, 8, 4, gdal.GDT_Byte, ["PHOTOMETRIC=RGB", "ALPHA=YES"])
        ds.SetGeoTransform((10, 0.1, 0, 50, 0, -0.1))
        ds.SetProjection(srs_of(4326))
        ds.GetRasterBand(3).SetDescription("blue channel")
        ds = None
        # stac-geoparquet needs a geometry: an Item without one (no georeferencing) stays out.
        items = [i for i in items_of(run_tool("--stac", "-r", SCAN, rgb)[1]) if i["geometry"] is not None]
        self.assertGreater(len(items), 5)
        # Arrow takes one type per column: Items whose nodata is "nan" (a text) go into a table
        # of their own, apart from those with numbers (rustac refuses a column of both).
        def text_nodata(item):
            return any(isinstance(b.get("nodata"), str) for b in item["assets"]["data"].get("raster:bands", []))
        rows = {}
        for batch in (True, False):
            part = [i for i in items if text_nodata(i) == batch]
            self.assertNotEqual(part, [])
            rows.update(self.roundtrip(part, "text" if batch else "numbers"))
        self.assertEqual(set(rows), {i["id"] for i in items})
        self.assertTrue(all("eo:bands" in i["assets"]["data"] for i in items))
        for item in items:
            with self.subTest(item=item["id"]):
                row = rows[item["id"]]
                want = ogr.CreateGeometryFromJson(json.dumps(item["geometry"]))
                got = ogr.CreateGeometryFromWkt(row["wkt"])
                self.assertEqual(got.GetGeometryName(), want.GetGeometryName())
                self.assertLess(got.SymDifference(want).Area(), 1e-12 * max(want.Area(), 1e-9))
                # The table's assets column has one field per role (not per file name); an
                # Item's own assets are its fields that are not null.
                assets = json.loads(row["assets"])
                self.assertTrue(all(asset_key_ok(key) for key in assets), sorted(assets))
                self.assertEqual({k for k, v in assets.items() if v is not None}, set(item["assets"]))
                self.assertEqual(assets["data"]["href"], item["assets"]["data"]["href"])
                self.assertEqual([{k: v for k, v in band.items() if v is not None} for band in assets["data"]["eo:bands"]],
                                 item["assets"]["data"]["eo:bands"])


def main():
    global TOOL, WORK, SCAN, FILES, VALIDATORS
    if len(sys.argv) != 2:
        print("usage: check_stac.py PATH/TO/gdallib-info", file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1])
    describe_checks.TOOL = TOOL
    VALIDATORS = validators()
    with tempfile.TemporaryDirectory(prefix="gdallib-info-stac-") as work:
        WORK = os.path.realpath(work)
        SCAN = os.path.join(WORK, "scan")
        os.makedirs(SCAN)
        FILES = make_files(SCAN)
        suite = unittest.TestSuite()
        loader = unittest.TestLoader()
        for case in (ScannedFolder, DateTimes, Options, Consumers):
            suite.addTests(loader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
