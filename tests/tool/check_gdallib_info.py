#!/usr/bin/python3
"""Checks gdallib-info against GDAL's own answers for the same files.

    /usr/bin/python3 check_gdallib_info.py PATH/TO/gdallib-info

Makes its rasters with osgeo.gdal in a temporary folder, runs the tool with --json and compares
each coverage with what GDAL reports when it opens the same name: sub-dataset names and order,
driver long name, file list, size, band types and colour interpretation, the geotransform moved
to pixel centres, the EPSG code, and the metadata domains. It then does the same for a few
rasters that installed packages ship, and checks the options, exit statuses and error texts.
Ends with the line "N passed, M failed"; the exit status is non-zero when anything failed.
"""

import json
import math
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from osgeo import gdal, osr

gdal.UseExceptions()

TOOL = None  # set from the command line
WORK = None  # temporary folder with the generated rasters
FILES = {}  # short name -> path of a generated raster
REAL_FILES = []  # rasters from installed packages that GDAL opens

UNKNOWN_CRS_CODE = "MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown"
OPEN_FAILED = "Given uri could not be opened in GDAL."
NO_GDAL_ID = "Could not determine GDAL ID from given URI."
UNRECOGNIZED_SCHEME = "Unrecognized scheme."

# GDAL data type name -> (host pixel type number, its readable name); anything else is -1.
HOST_PIXEL_TYPES = {
    "Byte": (3, "UInt8"),
    "UInt16": (5, "UInt16"),
    "Int16": (6, "Int16"),
    "UInt32": (7, "UInt32"),
    "Int32": (8, "Int32"),
    "Float32": (9, "Float32"),
    "Float64": (10, "Float64"),
}

# GDAL's mask flags by the tool's names for them, in the order of their bits.
MASK_FLAGS = [(gdal.GMF_ALL_VALID, "all_valid"), (gdal.GMF_PER_DATASET, "per_dataset"),
              (gdal.GMF_ALPHA, "alpha"), (gdal.GMF_NODATA, "nodata")]

# A UTM zone: metre units, so the State Plane correction never applies.
UTM_EPSG = 32632


# --- running the tool -------------------------------------------------------------------------

TRY_HELP = "Try 'gdallib-info --help' for more information.\n"


def run_tool(*args, env=None, cwd=None):
    proc = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, env=env,
                          cwd=cwd)
    return proc.returncode, proc.stdout, proc.stderr


def run_json(*args):
    rc, out, err = run_tool("--json", *args)
    try:
        doc = json.loads(out)
    except ValueError as e:
        raise AssertionError(f"no JSON from {args}: {e}\nstdout:\n{out}\nstderr:\n{err}")
    return rc, doc, err


# --- URIs -------------------------------------------------------------------------------------

def query_items(uri):
    """The query items of a URI, decoded as percent-encoding only ('+' stays '+')."""
    query = uri.split("?", 1)[1] if "?" in uri else ""
    items = []
    for part in query.split("&"):
        if part:
            key, _, value = part.partition("=")
            items.append((urllib.parse.unquote(key), urllib.parse.unquote(value)))
    return items


def query_value(uri, key):
    values = [v for k, v in query_items(uri) if k == key]
    return values[0] if values else None


def file_uri_path(uri):
    parsed = urllib.parse.urlparse(uri)
    assert parsed.scheme == "file", uri
    return urllib.parse.unquote(parsed.path)


# --- what GDAL says ---------------------------------------------------------------------------

def two_part(item):
    """KEY=VALUE split at the first "=", as GDAL splits its items; None without "="."""
    key, sep, value = item.partition("=")
    return (key, value) if sep else None


def gdal_coverage_names(name):
    """The sub-dataset names GDAL lists for a dataset, or the dataset itself when it has none."""
    ds = gdal.Open(name)
    items = ds.GetMetadata_List("SUBDATASETS") or []
    if len(items) < 1:
        return [name]
    names = []
    for item in items:
        kv = two_part(item)
        if kv and kv[0].endswith("_NAME"):
            names.append(kv[1])
    return names


def spcs_table():
    """The State Plane units table the library corrects codes with, by source EPSG code."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [
        os.path.join(os.path.dirname(os.path.dirname(TOOL)), "home", "etc", "spcs_units_xref.csv"),
        os.path.join(here, "..", "..", "data", "spcs_units_xref.csv"),
    ]
    for path in candidates:
        if os.path.isfile(path):
            table = {}
            with open(path, encoding="utf-8") as f:
                next(f)
                for line in f:
                    fields = [x.strip() for x in line.rstrip("\r\n").split(",")]
                    if len(fields) >= 4 and fields[0].isdigit():
                        table[int(fields[0])] = (int(fields[2]), fields[3].lower())
            return table
    return {}


def normalised_unit(name):
    name = (name or "").strip().lower()
    return {"us survey foot": "us survey foot", "foot_us": "us survey foot",
            "foot": "foot", "international foot": "foot", "metre": "metre",
            "meter": "metre"}.get(name, name)


def gdal_epsg(projection, correct_state_plane=True):
    """GDAL's EPSG code for a projection text (AutoIdentifyEPSG, then the PROJCS or GEOGCS
    authority), with the library's State Plane correction for non-metre units."""
    if not projection:
        return None
    srs = osr.SpatialReference()
    try:
        srs.ImportFromWkt(projection)
    except RuntimeError:
        return None
    try:
        srs.AutoIdentifyEPSG()
    except RuntimeError:
        pass
    key = "PROJCS" if srs.IsProjected() else "GEOGCS" if srs.IsGeographic() else None
    if key is None:
        return None
    name, code = srs.GetAuthorityName(key), srs.GetAuthorityCode(key)
    code = int(code) if name and code and name.upper() == "EPSG" else -1
    if srs.IsProjected():
        if code <= 0:
            return None
        unit = srs.GetLinearUnitsName()
        if correct_state_plane and unit.lower() != "meters":
            row = spcs_table().get(code)
            if row and row[1] == normalised_unit(unit):
                code = row[0]
    return code if code > 0 and code != 32767 else None


def crs_name(epsg):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    return srs.GetName()


def centre_forward(gt):
    """The grid-to-map coefficients (a, b, c, d, e, f) with grid (0, 0) at the first pixel's
    centre: the shift moves along the diagonal terms only."""
    return [gt[1], gt[2], gt[0] + 0.5 * gt[1], gt[4], gt[5], gt[3] + 0.5 * gt[5]]


def invert(f):
    a, b, c, d, e, ff = f
    det = a * e - b * d
    return [e / det, -b / det, (b * ff - e * c) / det, -d / det, a / det, (d * c - a * ff) / det]


def gdal_metadata(ds):
    """Every domain with at least one KEY=VALUE item; "" becomes DEFAULT. A document domain
    ("xml:" in any case) is its first item whole, as one string."""
    out = {}
    for domain in ds.GetMetadataDomainList() or []:
        fields = {}
        items = ds.GetMetadata_List(domain) or []
        if domain.lower().startswith("xml:"):
            if items:
                out[domain] = items[0]
            continue
        for item in items:
            kv = two_part(item)
            if kv:
                fields[kv[0]] = kv[1]
        if fields:
            out[domain or "DEFAULT"] = fields
    return out


def nodata_json(value):
    """A nodata value as the tool writes it: a number, "nan", "inf", "-inf", or None."""
    if value is None:
        return None
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return value


def gdal_description(name):
    ds = gdal.Open(name)
    bands = []
    for b in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(b)
        type_name = gdal.GetDataTypeName(band.DataType)
        pt, pt_name = HOST_PIXEL_TYPES.get(type_name, (-1, "Unknown"))
        bands.append({"gdal_type": type_name, "pixel_type": pt, "pixel_type_name": pt_name,
                      "color": gdal.GetColorInterpretationName(band.GetColorInterpretation()),
                      "alpha": band.GetColorInterpretation() == gdal.GCI_AlphaBand,
                      "nodata": nodata_json(band.GetNoDataValue()),
                      "mask": [n for f, n in MASK_FLAGS if band.GetMaskFlags() & f]})
    srs = ds.GetSpatialRef()
    vertical = None
    if srs is not None and srs.IsCompound():
        code = srs.GetAuthorityCode("VERT_CS")
        vertical = {"name": srs.GetAttrValue("VERT_CS"),
                    "epsg": int(code) if srs.GetAuthorityName("VERT_CS") == "EPSG" else None}
    return {
        "info": gdal.Info(ds, format="json", allMetadata=True),
        "vertical": vertical,
        "driver": ds.GetDriver().LongName,
        "files": ds.GetFileList() or [],
        "size": [ds.RasterXSize, ds.RasterYSize],
        "bands": bands,
        "geotransform": ds.GetGeoTransform(can_return_null=True),
        "projection": ds.GetProjectionRef(),
        "metadata": gdal_metadata(ds),
    }


# --- comparison -------------------------------------------------------------------------------

class Checks(unittest.TestCase):
    maxDiff = None

    def assertCoefficients(self, got, want, what):
        self.assertIsNotNone(got, what)
        self.assertEqual(len(got), 6, what)
        for i, (g, w) in enumerate(zip(got, want)):
            self.assertAlmostEqual(g, w, delta=1e-9 * max(1.0, abs(w)), msg=f"{what}[{i}]")

    def assertCoverageMatchesGDAL(self, cov, gdal_name, georeferencing=True, metadata=True):
        want = gdal_description(gdal_name)
        self.assertEqual(query_value(cov["uri"], "id"), gdal_name)
        self.assertTrue(cov["uri"].startswith("tag:"), cov["uri"])
        self.assertEqual(cov["display_name"], gdal_name)
        self.assertEqual(cov["driver"], want["driver"])
        self.assertEqual(cov["files"], want["files"])
        self.assertEqual(cov["size"], want["size"])

        self.assertEqual(len(cov["bands"]), len(want["bands"]), "band count")
        for number, (got, exp) in enumerate(zip(cov["bands"], want["bands"]), start=1):
            self.assertEqual(got["band"], number)
            for key in ("gdal_type", "pixel_type", "pixel_type_name", "color", "nodata"):
                self.assertEqual(got[key], exp[key], f"band {number} {key}")
            if exp["alpha"]:
                self.assertIsNone(got["attribute"], f"band {number} is alpha")
            else:
                self.assertIsNotNone(got["attribute"], f"band {number} attribute")
                self.assertEqual(query_value(got["attribute"], "node"), f":Layer_{number}")
                self.assertEqual(query_value(got["attribute"], "ds"), cov["uri"])

        self.assertBandDetailsMatchGdalinfo(cov, want, metadata)
        self.assertGcpsMatchGdalinfo(cov, want["info"])

        grid = cov["grid"]
        w, h = want["size"]
        self.assertEqual(grid["boundary"], [0, 0, w - 1, h - 1])
        gt = want["geotransform"]
        if not georeferencing or gt is None:
            self.assertIsNone(grid["forward"])
            self.assertIsNone(grid["inverse"])
            self.assertIsNone(grid["crs"])
        else:
            forward = centre_forward(gt)
            self.assertCoefficients(grid["forward"], forward, "forward")
            self.assertCoefficients(grid["inverse"], invert(forward), "inverse")
            epsg = gdal_epsg(want["projection"])
            crs = grid["crs"]
            self.assertIsNotNone(crs)
            if epsg is None:
                self.assertIsNone(crs["epsg"])
                self.assertEqual(crs["code"], UNKNOWN_CRS_CODE)
                # No host code: GDAL's own CRS, by name and as WKT2 that GDAL reads back as the
                # same CRS.
                if want["projection"]:
                    srs = osr.SpatialReference(wkt=want["projection"])
                    self.assertEqual(crs["gdal_name"], srs.GetName())
                    back = osr.SpatialReference()
                    back.ImportFromWkt(crs["wkt2"])
                    self.assertTrue(back.IsSame(srs), crs["wkt2"])
                    self.assertNotIn("\n", crs["wkt2"])
                else:
                    self.assertIsNone(crs["gdal_name"])
                    self.assertIsNone(crs["wkt2"])
            else:
                self.assertEqual(crs["epsg"], epsg)
                self.assertEqual(crs["name"], crs_name(epsg))
                self.assertIsNone(crs["gdal_name"])
                self.assertIsNone(crs["wkt2"])
            self.assertEqual(crs["vertical"], want["vertical"])
            if want["vertical"] is not None:
                # gdalinfo shows the vertical part inside its WKT of the whole CRS.
                wkt = want["info"]["coordinateSystem"]["wkt"]
                self.assertIn('VERTCRS["%s"' % want["vertical"]["name"], wkt)

        if metadata:
            self.assertEqual(cov["metadata"], want["metadata"])
            # A document domain is one string, as gdalinfo -json gives it.
            for domain, value in cov["metadata"].items():
                if domain.lower().startswith("xml:"):
                    self.assertEqual(value, want["info"]["metadata"][domain], domain)
        else:
            self.assertEqual(cov["metadata"], {})

    def assertBandDetailsMatchGdalinfo(self, cov, want, metadata):
        """Block, overviews, description, default-domain metadata, mask flags and colour table of
        each band against gdalinfo -json (the mask flags against GetMaskFlags, since gdalinfo
        shows only some)."""
        for number, (got, exp, info) in enumerate(
                zip(cov["bands"], want["bands"], want["info"]["bands"]), start=1):
            what = f"band {number}"
            self.assertEqual(got["block"], info["block"], what)
            self.assertEqual(got["overviews"], [o["size"] for o in info.get("overviews", [])], what)
            self.assertEqual(got["description"], info.get("description") or None, what)
            band_metadata = info.get("metadata", {}).get("", {}) if metadata else {}
            self.assertEqual(got["metadata"], band_metadata, what)
            self.assertEqual(got["mask"], exp["mask"], what)
            if "mask" in info:
                self.assertEqual(got["mask"], [f.lower() for f in info["mask"]["flags"]], what)
            table = info.get("colorTable")
            self.assertEqual(got["color_table"], table["count"] if table else None, what)

    def assertGcpsMatchGdalinfo(self, cov, info):
        """GCP count and CRS, and whether an RPC model is held, against gdalinfo -json."""
        gcps = info.get("gcps")
        if gcps is None:
            self.assertIsNone(cov["gcps"])
        else:
            got = cov["gcps"]
            self.assertEqual(got["count"], len(gcps["gcpList"]))
            wkt = gcps.get("coordinateSystem", {}).get("wkt")
            if wkt:
                srs = osr.SpatialReference(wkt=wkt)
                code = srs.GetAuthorityCode(None) if srs.GetAuthorityName(None) == "EPSG" else None
                self.assertEqual(got["epsg"], int(code) if code else None)
                back = osr.SpatialReference(wkt=got["wkt2"])
                self.assertTrue(back.IsSame(srs), got["wkt2"])
                self.assertNotIn("\n", got["wkt2"])
            else:
                self.assertIsNone(got["epsg"])
                self.assertIsNone(got["wkt2"])
        self.assertEqual(cov["rpc"], "RPC" in info.get("metadata", {}))

    def assertInputMatchesGDAL(self, entry, path, **kw):
        """An input given as a plain path: one file dataset, GDAL's coverages in GDAL's order."""
        self.assertIsNone(entry["error"])
        self.assertEqual(len(entry["datasets"]), 1)
        self.assertEqual(file_uri_path(entry["datasets"][0]), path)
        names = gdal_coverage_names(path)
        self.assertEqual([query_value(c["uri"], "id") for c in entry["coverages"]], names)
        for cov, name in zip(entry["coverages"], names):
            with self.subTest(coverage=name):
                self.assertCoverageMatchesGDAL(cov, name, **kw)


# --- generated rasters ------------------------------------------------------------------------

def srs_wkt(epsg):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    return srs.ExportToWkt()


def fill(ds):
    for b in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(b)
        band.Fill(b * 10)


# Amersfoort / RD New + NAP height: a compound CRS whose vertical part is EPSG 5709.
COMPOUND_EPSG = 7415
XMP_PACKET = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
              '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
              'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              '<rdf:Description dc:title="a=b" xmlns:dc="http://purl.org/dc/elements/1.1/"/>'
              '</rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>')


def make_xmp_jpeg(folder):
    """photo.jpg: a JPEG with an XMP packet in an APP1 segment after its start marker, as cameras
    and editors write it (GDAL's JPEG driver reads it as the xml:XMP domain but writes none)."""
    path = os.path.join(folder, "photo.jpg")
    m = gdal.GetDriverByName("MEM").Create("", 16, 8, 1, gdal.GDT_Byte)
    fill(m)
    gdal.GetDriverByName("JPEG").CreateCopy(path, m)
    m = None
    for side in (path + ".aux.xml",):
        if os.path.exists(side):
            os.remove(side)
    with open(path, "rb") as f:
        data = f.read()
    payload = b"http://ns.adobe.com/xap/1.0/\0" + XMP_PACKET.encode("utf-8")
    segment = b"\xff\xe1" + (len(payload) + 2).to_bytes(2, "big") + payload
    with open(path, "wb") as f:
        f.write(data[:2] + segment + data[2:])
    return path


def make_files(folder):
    tif = gdal.GetDriverByName("GTiff")
    mem = gdal.GetDriverByName("MEM")
    files = {}

    # Three bands in a UTM zone, metadata in the default domain and in a domain of its own;
    # values that hold "=" (a formula, a URL's query, a PROJ string) are kept whole.
    path = os.path.join(folder, "utm.tif")
    ds = tif.Create(path, 40, 30, 3, gdal.GDT_Byte, ["PHOTOMETRIC=RGB"])
    ds.SetGeoTransform((600000, 30, 0, 5200000, 0, -30))
    ds.SetProjection(srs_wkt(UTM_EPSG))
    ds.SetMetadata({"SOURCE": "gdallib test", "FORMULA": "a=b", "QUERY": "a=b=c",
                    "URL": "http://127.0.0.1/x?a=1&b=2",
                    "PROJ": "+proj=utm +zone=33 +datum=WGS84"})
    ds.SetMetadata({"SITE": "Z\u00fcrich", "FLIGHT": "7"}, "SURVEY")
    fill(ds)
    ds = None
    files["utm"] = path

    # Red, green, blue and alpha; a geotransform without a CRS; PAM metadata in a side file.
    path = os.path.join(folder, "alpha.tif")
    ds = tif.Create(path, 16, 16, 4, gdal.GDT_Byte, ["PHOTOMETRIC=RGB", "ALPHA=YES"])
    ds.SetGeoTransform((100, 2, 0, 500, 0, -2))
    fill(ds)
    ds = None
    ds = gdal.Open(path)  # read-only: what is set now goes to alpha.tif.aux.xml
    ds.SetMetadataItem("ORIGIN", "side file", "PAMDOMAIN")
    ds = None
    assert os.path.isfile(path + ".aux.xml"), "GDAL wrote no .aux.xml"
    files["alpha"] = path

    # Three pages of different sizes and integer types: GDAL lists them as GTIFF_DIR sub-datasets.
    path = os.path.join(folder, "pages.tif")
    for i, (dtype, w, h) in enumerate([(gdal.GDT_Int16, 20, 10), (gdal.GDT_UInt16, 15, 12),
                                       (gdal.GDT_Int32, 8, 6)]):
        m = mem.Create("", w, h, 1, dtype)
        m.SetMetadataItem("PAGE", str(i + 1))
        fill(m)
        gdal.Translate(path, m, creationOptions=["APPEND_SUBDATASET=YES"] if i else [])
    files["pages"] = path

    # netCDF with three variables, made through the multidimensional API.
    path = os.path.join(folder, "vars.nc")
    nc = gdal.GetDriverByName("netCDF").CreateMultiDimensional(path)
    root = nc.GetRootGroup()
    dy = root.CreateDimension("y", None, None, 5)
    dx = root.CreateDimension("x", None, None, 7)
    for name, dtype in [("height", gdal.GDT_Float64), ("count", gdal.GDT_Int16),
                        ("level", gdal.GDT_Float32)]:
        var = root.CreateMDArray(name, [dy, dx], gdal.ExtendedDataType.Create(dtype))
        var.Write(bytes(5 * 7 * gdal.GetDataTypeSize(dtype) // 8))
    del var, dx, dy, root, nc
    files["netcdf"] = path

    # Geographic coordinates, Float32, NaN as nodata.
    path = os.path.join(folder, "geographic.tif")
    ds = tif.Create(path, 12, 8, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((-10, 0.25, 0, 60, 0, -0.25))
    ds.SetProjection(srs_wkt(4326))
    ds.GetRasterBand(1).SetNoDataValue(float("nan"))
    fill(ds)
    ds = None
    files["geographic"] = path

    # No geotransform at all, Float64.
    path = os.path.join(folder, "nogeo.tif")
    ds = tif.Create(path, 9, 7, 1, gdal.GDT_Float64)
    fill(ds)
    ds = None
    files["nogeo"] = path

    # A rotated grid: the half-pixel shift leaves the rotation terms out. Nodata 7.
    path = os.path.join(folder, "rotated.tif")
    ds = tif.Create(path, 10, 10, 1, gdal.GDT_UInt32)
    ds.SetGeoTransform((4000000, 10, 2, 3000000, 3, -10))
    ds.SetProjection(srs_wkt(3035))
    ds.GetRasterBand(1).SetNoDataValue(7)
    fill(ds)
    ds = None
    files["rotated"] = path

    # Complex integers: no host pixel type.
    path = os.path.join(folder, "complex.tif")
    ds = tif.Create(path, 6, 4, 1, gdal.GDT_CInt16)
    ds.SetGeoTransform((0, 1, 0, 0, 0, -1))
    ds.SetProjection(srs_wkt(UTM_EPSG))
    ds = None
    files["complex"] = path

    # A State Plane zone whose code names metres but whose unit is the US survey foot: the library
    # corrects the code to the zone's feet code.
    wkt = srs_wkt(26943)
    metre = 'UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting"'
    assert metre in wkt
    wkt = wkt.replace(metre, 'UNIT["US survey foot",0.304800609601219,AUTHORITY["EPSG","9003"]],'
                             'AXIS["Easting"')
    base = os.path.join(folder, "stateplane_base.tif")
    ds = tif.Create(base, 8, 8, 1, gdal.GDT_Byte)
    ds = None
    path = os.path.join(folder, "stateplane.vrt")
    vrt = gdal.Translate(path, base, format="VRT")
    vrt.SetProjection(wkt)
    vrt.SetGeoTransform((6000000, 100, 0, 2000000, 0, -100))
    vrt = None
    files["stateplane"] = path

    # A CRS GDAL knows but no EPSG code names (a Lambert conformal conic in US feet): the host
    # has no code for it, the describe shows GDAL's own name and WKT2.
    path = os.path.join(folder, "customcrs.tif")
    ds = tif.Create(path, 6, 5, 1, gdal.GDT_Int16)
    ds.SetGeoTransform((6000000, 100, 0, 2000000, 0, -100))
    srs = osr.SpatialReference()
    srs.SetFromUserInput("+proj=lcc +lat_1=38.4333333333 +lat_2=37.0666666667 +lat_0=36.5 "
                         "+lon_0=-120.5 +x_0=2000000.0001016 +y_0=500000.0001016 +datum=NAD83 "
                         "+units=us-ft +no_defs")
    srs.SetProjCS("gdallib test conic in feet")
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).SetNoDataValue(-9999)
    ds = None
    files["customcrs"] = path

    # A palette band with a description, metadata of its own (held statistics too), internal
    # overviews and a per-dataset mask in a side file; an XMP packet (a document domain).
    path = os.path.join(folder, "palette.tif")
    ds = tif.Create(path, 32, 24, 1, gdal.GDT_Byte, ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"])
    ds.SetGeoTransform((600000, 30, 0, 5200000, 0, -30))
    ds.SetProjection(srs_wkt(UTM_EPSG))
    table = gdal.ColorTable()
    for i, rgb in enumerate([(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]):
        table.SetColorEntry(i, (*rgb, 255))
    band = ds.GetRasterBand(1)
    band.SetColorTable(table)
    band.SetDescription("land cover")
    band.SetMetadata({"CLASSES": "4", "STATISTICS_MINIMUM": "0", "STATISTICS_MAXIMUM": "3"})
    ds.SetMetadata([XMP_PACKET], "xml:XMP")
    fill(ds)
    ds.BuildOverviews("NEAREST", [2, 4])
    ds.CreateMaskBand(gdal.GMF_PER_DATASET)
    band = ds = None
    files["palette"] = path

    # Overviews in an .ovr side file, and an alpha band: the mask flags say so.
    path = os.path.join(folder, "external.tif")
    ds = tif.Create(path, 20, 20, 2, gdal.GDT_UInt16, ["ALPHA=YES"])
    fill(ds)
    ds = None
    ds = gdal.Open(path)  # read-only: the overviews go to external.tif.ovr
    ds.BuildOverviews("NEAREST", [2])
    ds = None
    assert os.path.isfile(path + ".ovr"), "GDAL wrote no .ovr"
    files["external"] = path

    # Ground control points in WGS 84, and others in a CRS that has no EPSG code.
    corners = [(0, 0, 10, 50), (20, 0, 11, 50), (0, 10, 10, 49), (20, 10, 11, 49)]
    for key, crs in (("gcps", srs_wkt(4326)), ("gcps_custom", None)):
        path = os.path.join(folder, key + ".tif")
        ds = tif.Create(path, 20, 10, 1, gdal.GDT_Byte)
        gcp_srs = osr.SpatialReference()
        if crs:
            gcp_srs.ImportFromWkt(crs)
        else:
            gcp_srs.SetFromUserInput("+proj=longlat +a=6378000 +rf=300 +no_defs")
        ds.SetGCPs([gdal.GCP(x, y, 0, col, row) for col, row, x, y in corners], gcp_srs)
        ds = None
        files[key] = path

    # An RPC model (a plain affine one, complete) in the TIFF's RPC tag.
    path = os.path.join(folder, "rpc.tif")
    ds = tif.Create(path, 20, 10, 1, gdal.GDT_Byte)
    zeros = ["0"] * 17
    ds.SetMetadata({"LINE_OFF": "5", "SAMP_OFF": "10", "LAT_OFF": "45", "LONG_OFF": "5",
                    "HEIGHT_OFF": "0", "LINE_SCALE": "5", "SAMP_SCALE": "10", "LAT_SCALE": "0.1",
                    "LONG_SCALE": "0.1", "HEIGHT_SCALE": "100",
                    "LINE_NUM_COEFF": " ".join(["0", "0", "-1"] + zeros),
                    "LINE_DEN_COEFF": " ".join(["1", "0", "0"] + zeros),
                    "SAMP_NUM_COEFF": " ".join(["0", "1", "0"] + zeros),
                    "SAMP_DEN_COEFF": " ".join(["1", "0", "0"] + zeros)}, "RPC")
    ds = None
    files["rpc"] = path

    # A compound CRS: a projected one and heights above a vertical datum.
    path = os.path.join(folder, "compound.tif")
    ds = tif.Create(path, 10, 10, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((155000, 1, 0, 463000, 0, -1))
    ds.SetProjection(srs_wkt(COMPOUND_EPSG))
    ds = None
    files["compound"] = path

    files["xmp_jpeg"] = make_xmp_jpeg(folder)

    # A proxy file that points at the UTM file.
    path = os.path.join(folder, "pointer.uri")
    with open(path, "w", encoding="utf-8") as f:
        f.write("file://" + urllib.parse.quote(files["utm"]) + "\n")
    files["proxy"] = path

    # South up (a positive row step): the inverse's zero terms come out as -0. A value over
    # lines and one of 4 KB, as an ICC profile is.
    path = os.path.join(folder, "southup.tif")
    ds = tif.Create(path, 6, 6, 1, gdal.GDT_Byte)
    ds.SetGeoTransform((500000, 10, 0, 5000000, 0, 10))
    ds.SetProjection(srs_wkt(UTM_EPSG))
    ds.SetMetadata({"NOTE": "line one\nline two\r\n  line three\n", "ICC": "QUJD" * 1024})
    ds = None
    files["southup"] = path
    return files


GENERATED = ["utm", "alpha", "pages", "netcdf", "geographic", "nogeo", "rotated", "complex",
             "southup", "customcrs", "palette", "external", "gcps", "gcps_custom", "rpc",
             "compound", "xmp_jpeg"]


class GeneratedFiles(Checks):
    """Each generated file, described in one run, against GDAL."""

    @classmethod
    def setUpClass(cls):
        cls.rc, cls.doc, cls.err = run_json(*[FILES[k] for k in GENERATED])
        cls.by_input = {e["input"]: e for e in cls.doc["inputs"]}

    def entry(self, key):
        return self.by_input[FILES[key]]

    def test_exit_status_and_inputs(self):
        self.assertEqual(self.rc, 0, self.err)
        self.assertEqual(self.err, "")
        self.assertEqual([e["input"] for e in self.doc["inputs"]], [FILES[k] for k in GENERATED])

    def test_each_file_agrees_with_gdal(self):
        for key in GENERATED:
            with self.subTest(file=key):
                self.assertInputMatchesGDAL(self.entry(key), FILES[key])

    def test_utm_file(self):
        cov = self.entry("utm")["coverages"][0]
        self.assertEqual(cov["grid"]["crs"]["epsg"], UTM_EPSG)
        self.assertEqual([b["color"] for b in cov["bands"]], ["Red", "Green", "Blue"])
        self.assertEqual(cov["metadata"]["SURVEY"], {"SITE": "Z\u00fcrich", "FLIGHT": "7"})
        default = cov["metadata"]["DEFAULT"]
        self.assertEqual(default["SOURCE"], "gdallib test")
        self.assertEqual(default["FORMULA"], "a=b")
        self.assertEqual(default["QUERY"], "a=b=c")
        self.assertEqual(default["URL"], "http://127.0.0.1/x?a=1&b=2")
        self.assertEqual(default["PROJ"], "+proj=utm +zone=33 +datum=WGS84")

    def test_alpha_band_and_side_file(self):
        cov = self.entry("alpha")["coverages"][0]
        self.assertEqual([b["attribute"] is None for b in cov["bands"]], [False, False, False, True])
        self.assertIn(FILES["alpha"] + ".aux.xml", cov["files"])
        self.assertEqual(cov["metadata"]["PAMDOMAIN"], {"ORIGIN": "side file"})
        self.assertCoefficients(cov["grid"]["forward"], [2, 0, 101, 0, -2, 499], "forward")
        self.assertEqual(cov["grid"]["crs"]["code"], UNKNOWN_CRS_CODE)
        self.assertIsNone(cov["grid"]["crs"]["epsg"])

    def test_sub_datasets(self):
        pages = self.entry("pages")["coverages"]
        self.assertEqual([c["display_name"] for c in pages],
                         [f"GTIFF_DIR:{i}:{FILES['pages']}" for i in (1, 2, 3)])
        self.assertEqual([c["bands"][0]["gdal_type"] for c in pages], ["Int16", "UInt16", "Int32"])
        self.assertEqual([c["size"] for c in pages], [[20, 10], [15, 12], [8, 6]])
        nc = self.entry("netcdf")["coverages"]
        self.assertEqual([c["display_name"] for c in nc],
                         [f'NETCDF:"{FILES["netcdf"]}":{v}' for v in ("height", "count", "level")])
        self.assertEqual([c["bands"][0]["pixel_type_name"] for c in nc],
                         ["Float64", "Int16", "Float32"])

    def test_rotated_and_geographic_grids(self):
        rotated = self.entry("rotated")["coverages"][0]["grid"]
        # Not 4000006 and 2999996.5: the rotation terms stay out of the shift.
        self.assertCoefficients(rotated["forward"], [10, 2, 4000005, 3, -10, 2999995], "forward")
        self.assertEqual(rotated["crs"]["epsg"], 3035)
        geo = self.entry("geographic")["coverages"][0]
        self.assertEqual(geo["grid"]["crs"]["epsg"], 4326)
        self.assertEqual(geo["bands"][0]["pixel_type"], 9)
        self.assertIsNone(self.entry("nogeo")["coverages"][0]["grid"]["forward"])

    def test_complex_band_has_no_host_type(self):
        band = self.entry("complex")["coverages"][0]["bands"][0]
        self.assertEqual((band["gdal_type"], band["pixel_type"], band["pixel_type_name"]),
                         ("CInt16", -1, "Unknown"))


class StatePlane(Checks):
    def test_code_is_corrected_by_unit(self):
        rc, doc, err = run_json(FILES["stateplane"])
        self.assertEqual(rc, 0, err)
        entry = doc["inputs"][0]
        ds = gdal.Open(FILES["stateplane"])
        # GDAL names the metre zone; the unit is the US survey foot, so the library gives the
        # feet zone of the same State Plane zone.
        self.assertEqual(gdal_epsg(ds.GetProjectionRef(), correct_state_plane=False), 26943)
        crs = entry["coverages"][0]["grid"]["crs"]
        self.assertEqual(crs["epsg"], 2227)
        self.assertEqual(crs["name"], crs_name(2227))
        self.assertInputMatchesGDAL(entry, FILES["stateplane"])


class InputKinds(Checks):
    def test_proxy_file_describes_its_target(self):
        rc, doc, err = run_json(FILES["proxy"])
        self.assertEqual(rc, 0, err)
        entry = doc["inputs"][0]
        self.assertIsNone(entry["error"])
        self.assertEqual(len(entry["coverages"]), 1)
        self.assertCoverageMatchesGDAL(entry["coverages"][0], FILES["utm"])

    def test_identifier_uri_from_the_output_fed_back(self):
        _, doc, _ = run_json(FILES["pages"])
        second = doc["inputs"][0]["coverages"][1]
        rc, again, err = run_json(second["uri"])
        self.assertEqual(rc, 0, err)
        entry = again["inputs"][0]
        self.assertIsNone(entry["error"])
        self.assertEqual([file_uri_path(d) for d in entry["datasets"]], [FILES["pages"]])
        self.assertEqual(entry["coverages"], [second])
        self.assertCoverageMatchesGDAL(entry["coverages"][0], f"GTIFF_DIR:2:{FILES['pages']}")

    def test_file_uri_input(self):
        uri = "file://" + urllib.parse.quote(FILES["geographic"])
        rc, doc, err = run_json(uri)
        self.assertEqual(rc, 0, err)
        self.assertInputMatchesGDAL(doc["inputs"][0], FILES["geographic"])


class Options(Checks):
    def test_ignore_georeferencing(self):
        rc, doc, err = run_json("--ignore-georeferencing", FILES["utm"], FILES["rotated"])
        self.assertEqual(rc, 0, err)
        for entry, key in zip(doc["inputs"], ("utm", "rotated")):
            with self.subTest(file=key):
                self.assertInputMatchesGDAL(entry, FILES[key], georeferencing=False)

    def test_no_metadata(self):
        rc, doc, err = run_json("--no-metadata", FILES["utm"], FILES["pages"])
        self.assertEqual(rc, 0, err)
        for entry, key in zip(doc["inputs"], ("utm", "pages")):
            with self.subTest(file=key):
                self.assertInputMatchesGDAL(entry, FILES[key], metadata=False)

    def test_bad_option_is_a_usage_error(self):
        rc, out, err = run_tool("--no-such-option", FILES["utm"])
        self.assertEqual(rc, 2)
        self.assertEqual(out, "")
        # One line that says what is wrong, and where to read on: not the whole help.
        self.assertEqual(err, "gdallib-info: unknown option '--no-such-option'\n" + TRY_HELP)

    def test_option_errors_say_what_is_wrong(self):
        jobs = "--jobs takes a whole number of inputs to describe at once, 1 to 1024, not "
        cases = [
            (["--jobs", "abc"], jobs + "'abc'"),
            (["-j0"], jobs + "'0'"),
            (["--jobs=1025"], jobs + "'1025'"),
            (["--jobs", "-3"], jobs + "'-3'"),
            (["-j", "1.5"], jobs + "'1.5'"),
            (["--jobs"], "--jobs needs a value: how many inputs to describe at once (1 to 1024)"),
            (["--files-from"], "--files-from needs a value: a file that lists inputs, one a line "
                               "('-' for standard input)"),
            (["-o"], "-o (--output) needs a value: the file to write the output to"),
            (["--shard"], "--shard needs a value: I/N (the share I of N) or N"),
            (["--resume=yes"], "--resume takes no value"),
            (["--help=yes"], "--help takes no value"),
            (["--json=x", FILES["utm"]], "--json takes no value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = run_tool(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, "gdallib-info: " + message + "\n" + TRY_HELP)
        for good in (["-j", "1024"], ["--jobs=0008"]):
            with self.subTest(args=good):
                rc, _, err = run_tool(*good, FILES["utm"])
                self.assertEqual(rc, 0, err)

    def test_help_and_version(self):
        rc, out, _ = run_tool("--help")
        self.assertEqual(rc, 0)
        for option in ("--json", "--ignore-georeferencing", "--no-metadata", "--version"):
            self.assertIn(option, out)
        rc, out, _ = run_tool("--version")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith("gdallib-info "), out)
        self.assertIn(gdal.__version__, out)

    def test_text_output_has_one_block_per_coverage(self):
        rc, out, err = run_tool(FILES["pages"], FILES["utm"])
        self.assertEqual(rc, 0, err)
        blocks = [line for line in out.splitlines() if line.startswith("  coverage  ")]
        self.assertEqual(blocks, [f"  coverage  GTIFF_DIR:{i}:{FILES['pages']}" for i in (1, 2, 3)]
                         + [f"  coverage  {FILES['utm']}"])
        self.assertEqual(out.count("    driver    GeoTIFF\n"), 4)
        for size in ("20 x 10, 1 band(s)", "15 x 12, 1 band(s)", "8 x 6, 1 band(s)",
                     "40 x 30, 3 band(s)"):
            self.assertIn(f"    size      {size}\n", out)
        self.assertIn("(EPSG 32632)", out)

    def test_text_output_shows_nodata_and_the_gdal_crs(self):
        rc, out, err = run_tool(FILES["customcrs"], FILES["geographic"], FILES["utm"])
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        bands = [line for line in lines if line.startswith("    band ")]
        self.assertTrue(bands[0].endswith("  nodata -9999"), bands[0])
        self.assertTrue(bands[1].endswith("  nodata nan"), bands[1])
        self.assertNotIn("nodata", bands[2])
        self.assertIn("    gdal crs  gdallib test conic in feet", lines)
        wkt2 = [line for line in lines if line.startswith("    wkt2      ")]
        self.assertEqual(len(wkt2), 1, "only the CRS without an EPSG code shows its WKT2")
        srs = osr.SpatialReference()
        srs.ImportFromWkt(wkt2[0][len("    wkt2      "):])
        self.assertEqual(srs.GetName(), "gdallib test conic in feet")


    def test_text_output_shows_band_details_georeferencing_and_documents(self):
        keys = ("palette", "external", "gcps", "gcps_custom", "rpc", "compound", "xmp_jpeg")
        rc, out, err = run_tool(*[FILES[k] for k in keys])
        self.assertEqual(rc, 0, err)
        blocks = dict(zip(keys, out.split("\n\n")))
        cases = [
            ("palette", ["      block       16 x 16", "      overviews   16 x 12, 8 x 6",
                         "      mask        per_dataset", "      color table 256 entries",
                         "      description land cover", "      metadata",
                         "        CLASSES=4", "        STATISTICS_MAXIMUM=3"]),
            ("external", ["      overviews   10 x 10", "      mask        per_dataset alpha",
                          "      mask        all_valid"]),
            ("gcps", ["    gcps      4 (EPSG 4326)"]),
            ("rpc", ["    rpc       yes"]),
            ("compound", ["    vertical  NAP height (EPSG 5709)"]),
            # A document is one value, shortened as a long value is; never cut at its first "=".
            ("xmp_jpeg", ["    metadata  xml:XMP", '      <?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>']),
        ]
        for key, wanted in cases:
            with self.subTest(file=key):
                lines = blocks[key].splitlines()
                for line in wanted:
                    self.assertIn(line, lines)
        for key in keys:
            with self.subTest(file=key):
                self.assertNotIn("DERIVED_SUBDATASETS", blocks[key])  # hidden, as gdalinfo does
                self.assertNotRegex(blocks[key], r"(?m)^ *=")
                self.assertEqual("    gcps" in blocks[key], key.startswith("gcps"))
                self.assertEqual("    rpc " in blocks[key], key == "rpc")
        gcp_crs = [line for line in blocks["gcps_custom"].splitlines() if line.startswith("    gcp crs   ")]
        self.assertEqual(len(gcp_crs), 1, "GCPs without an EPSG code show their WKT2")
        self.assertIn("6378000", gcp_crs[0])
        self.assertIn("(274 bytes in all; --json gives it whole)", blocks["xmp_jpeg"])
        # --json keeps DERIVED_SUBDATASETS.
        rc, doc, err = run_json(FILES["palette"])
        self.assertIn("DERIVED_SUBDATASETS", doc["inputs"][0]["coverages"][0]["metadata"])

    def test_text_values_stay_in_their_block(self):
        rc, out, err = run_tool(FILES["southup"])
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.endswith("\n\n"))  # a blank line after each input
        lines = out[:-2].splitlines()
        self.assertEqual(lines[0], FILES["southup"])
        for line in lines[1:]:
            self.assertTrue(line.startswith("  "), line)  # nothing leaves the input's block
        self.assertIn("      NOTE=line one\n        line two\n          line three\n    ", out)
        icc = [line for line in lines if line.startswith("      ICC=")]
        self.assertEqual(len(icc), 1)
        self.assertLess(len(icc[0]), 300)
        self.assertRegex(icc[0], r"^      ICC=(QUJD)+Q?U?J? \.\.\. \(4096 bytes in all; --json gives it whole\)$")
        for label in ("forward", "inverse"):
            line, = [line for line in lines if line.startswith(f"    {label}   ")]
            self.assertNotIn("-0 ", line + " ")
        self.assertIn("    inverse   0.1  0  -50000.5  0  0.1  -500000.5\n", out)
        # --json keeps every value whole.
        _, doc, _ = run_json(FILES["southup"])
        metadata = doc["inputs"][0]["coverages"][0]["metadata"]["DEFAULT"]
        self.assertEqual(metadata["ICC"], "QUJD" * 1024)
        self.assertEqual(metadata["NOTE"], "line one\nline two\r\n  line three\n")


class Failures(Checks):
    def test_failed_inputs(self):
        missing = os.path.join(WORK, "missing.tif")
        foreign_tag = "tag:example.org,2019:GDALIdentifier?id=" + urllib.parse.quote(FILES["utm"])
        cases = [
            (missing, OPEN_FAILED),
            ("gopher://example.org/a.tif", UNRECOGNIZED_SCHEME),
            (foreign_tag, NO_GDAL_ID),
        ]
        for bad, message in cases:
            with self.subTest(input=bad):
                rc, doc, err = run_json(FILES["geographic"], bad)
                self.assertEqual(rc, 1)
                good, failed = doc["inputs"]
                self.assertInputMatchesGDAL(good, FILES["geographic"])
                self.assertEqual(failed["input"], bad)
                self.assertEqual(failed["error"], message)
                self.assertEqual(failed["coverages"], [])
                self.assertIn(f"gdallib-info: {bad}: {message}", err)
                self.assertNotIn(FILES["geographic"], err)

    def test_text_output_reports_the_error(self):
        missing = os.path.join(WORK, "missing.tif")
        rc, out, err = run_tool(missing, FILES["nogeo"])
        self.assertEqual(rc, 1)
        self.assertIn(f"  error     {OPEN_FAILED}\n", out)
        self.assertIn(f"  coverage  {FILES['nogeo']}\n", out)
        self.assertIn("    georef    none\n", out)
        self.assertIn(missing, err)


class StalledPeer(Checks):
    """An S3 peer on loopback that accepts every connection and never answers."""

    def setUp(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.held, stop = [], threading.Event()

        def accept():
            self.listener.settimeout(0.2)
            while not stop.is_set():
                try:
                    self.held.append(self.listener.accept()[0])
                except OSError:
                    pass

        thread = threading.Thread(target=accept)
        thread.start()

        def close():
            stop.set()
            thread.join()
            for conn in self.held:
                conn.close()
            self.listener.close()

        self.addCleanup(close)

    def env(self, low_speed_time):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "GDAL_HTTP"))}
        env.update({"AWS_S3_ENDPOINT": f"127.0.0.1:{self.listener.getsockname()[1]}",
                    "AWS_HTTPS": "NO", "AWS_VIRTUAL_HOSTING": "FALSE",
                    "CPL_AWS_AUTODETECT_EC2": "NO", "AWS_CONFIG_FILE": "/dev/null",
                    "CPL_AWS_CREDENTIALS_FILE": "/dev/null",
                    "GDAL_HTTP_LOW_SPEED_TIME": str(low_speed_time), "GDAL_HTTP_MAX_RETRY": "0"})
        return env

    def test_stalled_request_is_named_as_a_stall(self):
        # The host's own bound, shorter than the library's 10 s, and no retries.
        rc, out, err = run_tool("--json", "s3://stalled/geo/small.tif?public=true", env=self.env(1))
        self.assertEqual(rc, 1)
        failed = json.loads(out)["inputs"][0]
        self.assertEqual(failed["error"], OPEN_FAILED)
        self.assertIn("timed out", failed["detail"])
        self.assertNotIn("does not exist", failed["detail"])
        self.assertIn("timed out", err)

    def test_interrupt_while_the_one_input_stalls_ends_the_run_at_once(self):
        # One input is described on the run's own thread: Ctrl-C must not wait for the describe
        # (here up to 60 s of a stalled request) to end, and leaves no temporary file.
        folder = tempfile.mkdtemp(dir=WORK)
        target = os.path.join(folder, "doc.json")
        proc = subprocess.Popen([TOOL, "--json", "-o", target, "s3://stalled/geo/small.tif?public=true"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(60))
        try:
            deadline = time.monotonic() + 30
            while not self.held and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.01)
            self.assertTrue(self.held, "the tool never asked the peer")
            asked = time.monotonic()
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=30)
            took = time.monotonic() - asked
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 130, err)
        self.assertLess(took, 10)
        self.assertEqual(os.listdir(folder), [])


class BundledSample(Checks):
    def test_libraries_are_never_looked_for_in_the_current_folder(self):
        # An empty entry of the search path, or a relative one, is the current folder: a library
        # of that name there would be loaded in place of the home's.
        out = subprocess.run(["readelf", "-d", os.path.realpath(TOOL)], capture_output=True,
                             text=True, check=True).stdout
        paths = [line.split("[", 1)[1].rsplit("]", 1)[0] for line in out.splitlines()
                 if "(RUNPATH)" in line or "(RPATH)" in line]
        for path in paths:
            for entry in path.split(":"):
                with self.subTest(entry=entry):
                    self.assertTrue(entry.startswith("/") or entry.startswith("$ORIGIN"), path)
        # And from a folder that holds a decoy of a library the tool loads, the tool still runs.
        with tempfile.TemporaryDirectory() as folder:
            decoy = os.path.join(folder, "libgdal.so.32")
            with open(decoy, "wb") as f:
                f.write(b"not a library")
            rc, out, err = run_tool("--version", cwd=folder)
            self.assertEqual(rc, 0, err)

    def test_no_input_describes_the_sample(self):
        env = dict(os.environ)
        env.pop("MORVANE_HOME", None)
        rc, out, err = run_tool("--json", env=env)
        self.check_sample(rc, out, err)

    def test_the_home_is_found_when_the_tool_is_run_by_its_name_alone(self):
        # As from PATH: the program's own name is then all argv[0] holds, from another folder.
        env = dict(os.environ)
        env.pop("MORVANE_HOME", None)
        env["PATH"] = os.path.dirname(os.path.abspath(TOOL)) + os.pathsep + env.get("PATH", "")
        with tempfile.TemporaryDirectory() as folder:
            proc = subprocess.run(["gdallib-info", "--json"], capture_output=True, text=True,
                                  timeout=120, env=env, cwd=folder)
        self.check_sample(proc.returncode, proc.stdout, proc.stderr)

    def check_sample(self, rc, out, err):
        self.assertEqual(rc, 0, err)
        doc = json.loads(out)
        inputs = doc["inputs"]
        self.assertEqual(len(inputs), 2)
        self.assertEqual([os.path.basename(e["input"]) for e in inputs], ["sample.tif", "sample.nc"])
        self.assertEqual(len(inputs[1]["coverages"]), 3)
        for entry in inputs:
            with self.subTest(sample=entry["input"]):
                self.assertInputMatchesGDAL(entry, entry["input"])


# --- rasters from installed packages ----------------------------------------------------------

SEARCH_ROOTS = ["/usr/share", "/usr/lib/python3/dist-packages", "/root/.rustup",
                "/root/.pyenv/versions", "/usr/lib"]
EXTENSIONS = (".tif", ".tiff", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".pgm", ".ppm")
MAX_FOLDERS_PER_ROOT = 20000
MAX_REAL_FILES = 5


def find_real_rasters():
    """Up to five rasters from installed packages that GDAL opens, of varied formats."""
    candidates = {}
    for root in SEARCH_ROOTS:
        for visited, (folder, dirs, names) in enumerate(os.walk(root)):
            dirs.sort()
            if visited > MAX_FOLDERS_PER_ROOT:
                break
            for name in sorted(names):
                ext = os.path.splitext(name)[1].lower()
                if ext in EXTENSIONS and len(candidates.setdefault(ext, [])) < 20:
                    candidates[ext].append(os.path.join(folder, name))
    chosen = []
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        # One of each format first, then more of the same, until five.
        for round_ in range(MAX_REAL_FILES):
            for ext in EXTENSIONS:
                paths = candidates.get(ext, [])
                while len(chosen) < MAX_REAL_FILES and paths:
                    path = paths.pop(0)
                    if os.path.islink(path) or os.path.getsize(path) > 20 * 1024 * 1024:
                        continue
                    try:
                        ds = gdal.Open(path)
                    except RuntimeError:
                        continue
                    if ds is not None and ds.RasterCount > 0:
                        chosen.append(path)
                        break
    finally:
        gdal.PopErrorHandler()
    return chosen


class RealRasters(Checks):
    def test_installed_rasters_agree_with_gdal(self):
        if not REAL_FILES:
            print("\nno raster from an installed package found; only generated files compared")
            return
        print("\ninstalled rasters compared:\n  " + "\n  ".join(REAL_FILES))
        rc, doc, err = run_json(*REAL_FILES)
        self.assertEqual(rc, 0, err)
        for entry, path in zip(doc["inputs"], REAL_FILES):
            with self.subTest(file=path):
                self.assertInputMatchesGDAL(entry, path)


# --- main -------------------------------------------------------------------------------------

def main():
    global TOOL, WORK, FILES, REAL_FILES
    if len(sys.argv) != 2:
        print("usage: check_gdallib_info.py PATH/TO/gdallib-info", file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="gdallib-info-check-") as work:
        WORK = os.path.realpath(work)
        FILES = make_files(WORK)
        REAL_FILES = find_real_rasters()
        suite = unittest.TestSuite()
        loader = unittest.TestLoader()
        for case in (GeneratedFiles, StatePlane, InputKinds, Options, Failures, StalledPeer, BundledSample,
                     RealRasters):
            suite.addTests(loader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)

    def test_id(test):
        return getattr(test, "test_case", test).id()

    failed = {test_id(t) for t, _ in result.failures + result.errors}
    passed = result.testsRun - len(failed) - len(result.skipped)
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
