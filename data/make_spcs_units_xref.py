#!/usr/bin/python3
"""Writes spcs_units_xref.csv, the State Plane units table, from PROJ's database.

Usage: make_spcs_units_xref.py [PROJ_DB [OUTPUT]]
       (defaults: /usr/share/proj/proj.db, spcs_units_xref.csv beside this script)

A State Plane zone is published by EPSG once per geodetic datum (NAD83 and its realisations
HARN, NSRS2007, CORS96, PA11, 2011) and, for many zones, once per linear unit. A file whose
projection names the EPSG code of one unit variant while its linear unit is that of another
variant is corrected by the library with this table: the row keyed by code K says "a CRS
carrying code K whose linear unit is U is really code T".

For every zone (same datum, same conversion name apart from its unit suffix) with variants in
metres and in feet, this writes:
- a row keyed by the metre variant, pointing at the US survey foot variant, or at the
  international foot variant where the zone has no US survey foot variant;
- a row keyed by each foot variant, pointing at the metre variant.
Column 4 holds the unit of the target code as the library normalises unit names: "metre", or
"US survey foot" for both kinds of foot (the library maps international-foot names to
"US survey foot" as well). Deprecated CRSs are left out. NAD27 zones are published in one unit
only, so none of them qualifies; the script would list them if PROJ ever held two.

Columns: epsg_code, source_name, correct_epsg, units, target_name, zone. The format has no
quoting, so commas in names are replaced by spaces.
"""
import os
import re
import sqlite3
import sys

METRE = "metre"
FOOT = "US survey foot"
# EPSG units of measure of the coordinate systems' axes.
UNIT_KIND = {9001: "m", 9003: "ftUS", 9002: "ft"}
SUFFIX = re.compile(r"\s*\((meters|metres|m|US Survey feet|US survey feet|International feet|ftUS|ft)\)\s*$",
                    re.IGNORECASE)


def clean(text):
    return " ".join(text.replace(",", " ").split())


def zone_variants(db):
    query = """
        SELECT p.code, p.name, p.geodetic_crs_code, cv.name, a.uom_code
        FROM projected_crs p
        JOIN conversion_table cv
          ON cv.auth_name = p.conversion_auth_name AND cv.code = p.conversion_code
        JOIN axis a
          ON a.coordinate_system_auth_name = p.coordinate_system_auth_name
         AND a.coordinate_system_code = p.coordinate_system_code
         AND a.coordinate_system_order = 1
        WHERE p.auth_name = 'EPSG' AND p.deprecated = 0 AND a.uom_auth_name = 'EPSG'
          AND (cv.name LIKE 'SPCS83 %' OR cv.name LIKE 'SPCS27 %' OR cv.name LIKE '% CS27 %'
               OR cv.name LIKE '% CS27')
        ORDER BY p.code
    """
    zones = {}
    for code, name, datum, conversion, uom in db.execute(query):
        kind = UNIT_KIND.get(int(uom))
        if kind is None:
            continue
        zone = clean(SUFFIX.sub("", conversion))
        zones.setdefault((int(datum), zone), {}).setdefault(kind, []).append((int(code), clean(name)))
    return zones


def rows(zones):
    out = []
    for (_, zone), variants in zones.items():
        metre = variants.get("m", [])
        feet = variants.get("ftUS", []) + variants.get("ft", [])
        if not metre or not feet:
            continue
        if len(metre) != 1:
            raise SystemExit("zone %s has %d metre variants" % (zone, len(metre)))
        m_code, m_name = metre[0]
        f_code, f_name = feet[0]  # the US survey foot variant first, when there is one
        out.append((m_code, m_name, f_code, FOOT, f_name, zone))
        for code, name in feet:
            out.append((code, name, m_code, METRE, m_name, zone))
    out.sort()
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    db_path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/proj/proj.db"
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "spcs_units_xref.csv")
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    table = rows(zone_variants(db))
    keys = [r[0] for r in table]
    if len(keys) != len(set(keys)):
        raise SystemExit("a code would be keyed twice")
    with open(out_path, "w", newline="\n") as f:
        f.write("epsg_code,source_name,correct_epsg,units,target_name,zone\n")
        for r in table:
            f.write("%d,%s,%d,%s,%s,%s\n" % r)
    print("%d rows written to %s" % (len(table), out_path))


if __name__ == "__main__":
    main()
