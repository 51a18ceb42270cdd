#!/usr/bin/python3
"""The describe of gdallib-info, written plainly on GDAL's Python bindings: the scale
benchmarks' peer (bench/scale, bench/s3). One JSON line per input on stdout, in input order.

    peer_describe.py [--rasterio] [--jobs N | --processes N] (-r FOLDER | --files-from FILE | PATH...)

For each input: open it, read its SUBDATASETS, open each coverage (the dataset itself when it
has none) and read the driver's long name, the file list, size, band types and colour
interpretations, the geotransform, the spatial reference with EPSG identification, and every
metadata domain. With --rasterio the same describe goes through rasterio (which has no file
list and no long driver name: it reports the short name and leaves the files out).

-r FOLDER takes the files of a local folder and of the folders under it, or every object
under a GDAL network prefix such as /vsis3/bucket/prefix/ (listed with gdal.ReadDirRecursive). --jobs N describes N inputs at
once on a thread pool (GDAL's bindings let go of Python's lock while GDAL works); default 1.
--processes N describes them on a pool of N forked processes instead, which share none of
GDAL's or PROJ's locks, the parent writing the lines in order.
"""

import concurrent.futures
import json
import os
import sys


def inputs_of(args):
    if args[:1] == ["-r"]:
        folder = args[1]
        if folder.startswith("/vsi"):
            from osgeo import gdal
            base = folder.rstrip("/") + "/"
            return [base + n for n in sorted(gdal.ReadDirRecursive(base.rstrip("/")) or [])
                    if not n.endswith("/")]
        # The files of the folder and of the folders under it, in sorted order (as the tool's -r).
        return [os.path.join(d, n) for d, subfolders, ns in sorted(os.walk(folder))
                for n in sorted(ns)]
    if args[:1] == ["--files-from"]:
        with open(args[1], encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    return args


def gdal_describer():
    from osgeo import gdal, osr
    gdal.UseExceptions()

    def epsg_of(wkt):
        if not wkt:
            return None
        srs = osr.SpatialReference()
        srs.ImportFromWkt(wkt)
        try:
            srs.AutoIdentifyEPSG()
        except RuntimeError:
            pass
        key = "PROJCS" if srs.IsProjected() else "GEOGCS"
        code = srs.GetAuthorityCode(key)
        return {"name": srs.GetName(), "epsg": int(code) if code else None}

    def coverage(name):
        ds = gdal.Open(name)
        metadata = {}
        for domain in ds.GetMetadataDomainList() or []:
            metadata[domain or "DEFAULT"] = ds.GetMetadata_Dict(domain)
        return {
            "display_name": name,
            "driver": ds.GetDriver().LongName,
            "files": ds.GetFileList() or [],
            "size": [ds.RasterXSize, ds.RasterYSize],
            "bands": [{"gdal_type": gdal.GetDataTypeName(b.DataType),
                       "color": gdal.GetColorInterpretationName(b.GetColorInterpretation())}
                      for b in (ds.GetRasterBand(i + 1) for i in range(ds.RasterCount))],
            "geotransform": ds.GetGeoTransform(can_return_null=True),
            "crs": epsg_of(ds.GetProjectionRef()),
            "metadata": metadata,
        }

    def describe(path):
        ds = gdal.Open(path)
        names = [v for k, v in ds.GetMetadata_Dict("SUBDATASETS").items() if k.endswith("_NAME")]
        ds = None
        return [coverage(n) for n in (names or [path])]

    return describe


def rasterio_describer():
    import rasterio

    def coverage(name):
        with rasterio.open(name) as ds:
            metadata = {ns or "DEFAULT": ds.tags(ns=ns) for ns in ds.tag_namespaces()}
            metadata["DEFAULT"] = ds.tags()
            return {
                "display_name": name,
                "driver": ds.driver,
                "size": [ds.width, ds.height],
                "bands": [{"gdal_type": t, "color": c.name} for t, c in zip(ds.dtypes, ds.colorinterp)],
                "geotransform": list(ds.transform.to_gdal()),
                "crs": {"name": ds.crs.to_string(), "epsg": ds.crs.to_epsg()} if ds.crs else None,
                "metadata": metadata,
            }

    def describe(path):
        with rasterio.open(path) as ds:
            names = list(ds.subdatasets)
        return [coverage(n) for n in (names or [path])]

    return describe


DESCRIBE = None  # the describer of this process, made before a pool of processes forks


def entry_of(path):
    entry = {"input": path, "error": None, "coverages": []}
    try:
        entry["coverages"] = DESCRIBE(path)
    except Exception as e:  # a failed input is its line with "error" set, as in the tool
        entry["error"] = str(e)
    return entry


def main(argv):
    global DESCRIBE
    use_rasterio = argv[:1] == ["--rasterio"]
    if use_rasterio:
        argv = argv[1:]
    jobs = processes = 1
    if argv[:1] == ["--jobs"]:
        jobs, argv = int(argv[1]), argv[2:]
    elif argv[:1] == ["--processes"]:
        processes, argv = max(1, int(argv[1])), argv[2:]
    DESCRIBE = rasterio_describer() if use_rasterio else gdal_describer()

    out = sys.stdout
    failed = False
    if processes > 1:
        import multiprocessing
        inputs = inputs_of(argv)
        with multiprocessing.get_context("fork").Pool(processes) as pool:
            # Inputs go to the processes in chunks, as a pool's user would hand them out.
            chunk = max(1, min(64, len(inputs) // (4 * processes)))
            for entry in pool.imap(entry_of, inputs, chunksize=chunk):
                failed = failed or entry["error"] is not None
                out.write(json.dumps(entry) + "\n")
        return 1 if failed else 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for entry in pool.map(entry_of, inputs_of(argv)):
            failed = failed or entry["error"] is not None
            out.write(json.dumps(entry) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
