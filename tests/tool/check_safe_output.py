#!/usr/bin/python3
"""Checks that gdallib-info's output is safe to print and to load, whatever bytes the names and
metadata values hold: control characters, escape sequences, newlines, bytes that are not UTF-8.

    /usr/bin/python3 check_safe_output.py PATH/TO/gdallib-info

The text form holds no control character of a name or a value and one block per input; every
line of --jsonl and --stac and the --json document load unchanged as PostgreSQL jsonb, in jq and
in Python's strict UTF-8 codec, with names that are not UTF-8 distinct and their bytes
recoverable, through --resume and --shard too. PostgreSQL (Debian's postgresql package) is
started by the test on a temporary folder and a free port of 127.0.0.1, as the user "nobody"
when run as root, and stopped by its process id; that case is skipped only when PostgreSQL's
programs are missing. Ends with "N passed, M failed".
"""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import check_collections as cc
import check_shards

# Names of the corpus: each is a file a scan finds. Two Latin-1 names that differ in one byte
# (and that undecodable bytes would make one), terminal escapes, line breaks, DEL and C1.
NAMES = [
    b"caf\xe9.tif",
    b"caf\xe8.tif",
    b"\x1b[31mred\x1b[0m.tif",
    b"\x1b]0;owned\x07title.tif",
    b"two\nlines.tif",
    b"bell\x07back\x08\x08cr\r.tif",
    b"del\x7f.tif",
    "c1 \u009b.tif".encode(),
    b"raw\x9b.tif",
    "plain \u00e9t\u00e9 100%.tif".encode(),
]
# A file GDAL fails on, whose GDAL messages then carry its name's bytes.
BROKEN = b"broken\xe9\n.tif"
# Metadata keys and values of a VRT, in raw bytes: what GDAL gives back of them.
METADATA = [
    (b"NOTE", b"\x1b[31mred\x1b[0m \x1b]0;owned\x07 back\x08\x08 del\x7f c1\xc2\x9b raw\x9b latin\xe9 tab\tend"),
    (b"K\x1bEY\xe9", b"second\r\nline"),
]
# The VRT's band description and band metadata item: a band's texts are shown as safely.
BAND_DESCRIPTION = b"\x1b[31mband\x1b[0m\x9b"
BAND_METADATA = (b"UNITS\x07", b"m\x1b]0;owned\x07\nnext")
PG_TIMEOUT = 30.0


def make_corpus(folder):
    os.makedirs(folder)
    paths = []
    for name in NAMES:
        path = os.path.join(folder, name)
        os.rename(cc.make_tif(os.path.join(cc.WORK, "to-rename.tif")), path)
        paths.append(path)
    with open(os.path.join(folder, BROKEN), "wb") as f:
        f.write(b"II*\x00" + b"\xff" * 60)
    items = b"".join(b'<MDI key="%s">%s</MDI>' % (k, v) for k, v in METADATA)
    with open(os.path.join(folder, b"meta.vrt"), "wb") as f:
        f.write(b'<VRTDataset rasterXSize="16" rasterYSize="16"><Metadata>' + items + b"</Metadata>"
                b'<VRTRasterBand dataType="Byte" band="1"><Description>' + BAND_DESCRIPTION +
                b'</Description><Metadata><MDI key="%s">%s</MDI></Metadata><SimpleSource>' % BAND_METADATA +
                b'<SourceFilename relativeToVRT="1">' + os.path.basename(paths[0]) + b"</SourceFilename>"
                b"<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>")
    return paths


def strings_of(value):
    """Every string of a JSON value, keys included."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings_of(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from strings_of(v)


def strict_values(data):
    """The JSON values of a --jsonl or --stac output (or of one --json document), read as
    strict UTF-8 with every string encodable as UTF-8 again (no lone surrogate)."""
    text = data.decode("utf-8")  # raises on a byte that is not UTF-8
    values = [json.loads(text)] if text.startswith("{\n") else [json.loads(line) for line in text.splitlines()]
    for value in values:
        for s in strings_of(value):
            s.encode("utf-8")  # raises on a lone surrogate ("\udce9")
    return values


def postgres_programs():
    """The folder of PostgreSQL's server programs (Debian keeps them off PATH), or None."""
    for folder in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if all(os.access(os.path.join(folder, p), os.X_OK) for p in ("initdb", "postgres", "psql")):
            return folder
    initdb = shutil.which("initdb")
    return os.path.dirname(os.path.realpath(initdb)) if initdb else None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SafeOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(cc.WORK, "safe").encode()
        cls.paths = make_corpus(cls.folder)
        cls.broken = os.path.join(cls.folder, BROKEN)
        cls.vrt = os.path.join(cls.folder, b"meta.vrt")
        # Every input of a scan, in the scan's order (the VRT's source is no side file of it).
        cls.inputs = sorted(cls.paths + [cls.broken, cls.vrt])
        cls.outputs = {}
        for form in ("--jsonl", "--stac", "--json"):
            rc, out, err = cc.run_tool(form, "-r", cls.folder)
            assert rc == 1, err  # the broken file fails
            cls.outputs[form] = out

    def test_text_form_holds_no_control_character(self):
        rc, out, err = cc.run_tool("-r", self.folder)
        self.assertEqual(rc, 1, err)
        text = out.decode("utf-8")
        for c in text:
            self.assertFalse((ord(c) < 0x20 and c not in "\n\t") or 0x7f <= ord(c) <= 0x9f, repr(c))
        # One block per input, each a first line at column 0 and indented lines: a newline in
        # a name shows as \x0a and starts no line.
        self.assertTrue(text.endswith("\n\n"))
        blocks = text[:-2].split("\n\n")
        self.assertEqual([b.split("\n")[0] for b in blocks],
                         [self.shown(p) for p in self.inputs])
        for block in blocks:
            for line in block.split("\n")[1:]:
                self.assertTrue(line.startswith("  "), (line, block))
        self.assertIn("      NOTE=\\x1b[31mred\\x1b[0m \\x1b]0;owned\\x07 back\\x08\\x08 del\\x7f "
                      "c1\\xc2\\x9b raw\\x9b latin\\xe9 tab\tend\n", text)
        # A multi-line value keeps its lines, indented under it.
        self.assertIn("      K\\x1bEY\\xe9=second\n        line\n", text)
        # A band's description and metadata too.
        self.assertIn("      description \\x1b[31mband\\x1b[0m\\x9b\n", text)
        self.assertIn("        UNITS\\x07=m\\x1b]0;owned\\x07\n          next\n", text)
        # The message on stderr is one line too, its name and GDAL's words escaped.
        line, = [l for l in err.split("\n") if "broken" in l]
        self.assertTrue(line.startswith(f"gdallib-info: {self.shown(self.broken)}: {cc.OPEN_FAILED} (GDAL: "), line)
        self.assertNotIn("\x1b", err)

    @staticmethod
    def shown(path):
        """A name as the text form shows it: \\xHH for controls and bytes that are not UTF-8."""
        out = ""
        text = path.decode("utf-8", "surrogateescape")
        for c in text:
            if 0xdc80 <= ord(c) <= 0xdcff:
                out += "\\x%02x" % (ord(c) - 0xdc00)
            elif (ord(c) < 0x20 and c != "\t") or 0x7f <= ord(c) <= 0x9f:
                out += "".join("\\x%02x" % b for b in c.encode())
            elif c == "\\":
                out += "\\\\"
            else:
                out += c
        return out

    def test_names_stay_distinct_and_their_bytes_recoverable(self):
        entries = strict_values(self.outputs["--jsonl"])
        self.assertEqual([cc.name_bytes(e, "input") for e in entries], self.inputs)
        for entry in entries:
            path = cc.name_bytes(entry, "input")
            with self.subTest(path=path):
                self.assertEqual(entry["input"], path.decode("utf-8", "replace"))
                for cov in entry["coverages"]:
                    files = cov.get("files_bytes", cov["files"])
                    self.assertEqual(urllib.parse.unquote_to_bytes(files[0]) if "files_bytes" in cov
                                     else files[0].encode(), path)
        document, = strict_values(self.outputs["--json"])
        self.assertEqual(document["inputs"], entries)
        items = strict_values(self.outputs["--stac"])
        self.assertEqual(len({i["id"] for i in items}), len(items))
        self.assertEqual([cc.name_bytes(i["properties"], "gdallib:input") for i in items],
                         [p for p in self.inputs if p != self.broken])
        for item in items:
            path = cc.name_bytes(item["properties"], "gdallib:input")
            href = item["assets"]["data"]["href"]
            self.assertEqual(urllib.parse.unquote_to_bytes(href) if "gdallib:input_bytes" in item["properties"]
                             else href.encode(), path)
        # jq reads every line and the document, and tells every name from every other.
        for form, name in (("--jsonl", '[.input_bytes // .input]'),
                           ("--stac", '[.properties["gdallib:input_bytes"] // .properties["gdallib:input"]]'),
                           ("--json", '.inputs[] | [.input_bytes // .input]')):
            with self.subTest(form=form):
                proc = subprocess.run(["jq", "-c", name], input=self.outputs[form], capture_output=True,
                                      timeout=cc.TIMEOUT)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                names = [json.loads(line)[0] for line in proc.stdout.decode("utf-8").splitlines()]
                self.assertEqual(len(names), len(self.inputs) - (form == "--stac"))
                self.assertEqual(len(set(names)), len(names), names)

    def test_resume_and_shards_find_such_names(self):
        # The whole run written to the same file, so that the Items' self link is the same.
        target = os.path.join(cc.WORK, "safe-resume.stac").encode()
        rc, _, err = cc.run_tool("--stac", "-r", "-o", target, self.folder)
        self.assertEqual(rc, 1, err)
        with open(target, "rb") as f:
            whole = f.read()
        lines = whole.splitlines(keepends=True)
        os.remove(target)
        with open(target, "wb") as f:
            f.write(b"".join(lines[:4]) + lines[4][:20])
        rc, out, err = cc.run_tool("--stac", "-r", "--resume", "--progress", "-o", target, self.folder)
        self.assertEqual((rc, out), (1, b""), err)
        self.assertIn(" 3 already in the output (0 failed), ", err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)
        # A share holds the inputs whose hash (of their bytes) falls in it, and the shares make
        # up the whole.
        shares = [cc.run_tool("--jsonl", "-r", "--shard", f"{i}/3", self.folder)[1] for i in range(3)]
        for i, share in enumerate(shares):
            self.assertEqual([cc.name_bytes(e, "input") for e in strict_values(share)],
                             [p for p in self.inputs if check_shards.input_hash(os.fsdecode(p)) % 3 == i])
        self.assertEqual(sorted(l for s in shares for l in s.splitlines()),
                         sorted(self.outputs["--jsonl"].splitlines()))

    def test_postgresql_jsonb_takes_every_line(self):
        programs = postgres_programs()
        if programs is None:
            self.skipTest("PostgreSQL's initdb, postgres and psql are missing (Debian's postgresql package)")
        as_user = []
        top = tempfile.mkdtemp(prefix="gdallib-info-postgres-")
        self.addCleanup(shutil.rmtree, top, True)
        data = os.path.join(top, "data")
        os.mkdir(data, 0o700)
        if os.geteuid() == 0:  # PostgreSQL's server never runs as root
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("running as root without setpriv: PostgreSQL's server refuses root")
            as_user = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            os.chmod(top, 0o755)
            shutil.chown(data, "nobody", "nogroup")
        env = dict(os.environ, LC_ALL="C", PGCLIENTENCODING="UTF8")
        proc = subprocess.run([*as_user, os.path.join(programs, "initdb"), "-D", data, "-U", "gdallib",
                               "--auth=trust", "-E", "UTF8", "--locale=C"],
                              capture_output=True, timeout=120, env=env, cwd=top)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        port = free_port()
        log = open(os.path.join(top, "server.log"), "wb")
        self.addCleanup(log.close)
        server = subprocess.Popen([*as_user, os.path.join(programs, "postgres"), "-D", data, "-p", str(port),
                                   "-k", data, "-c", "listen_addresses=127.0.0.1"],
                                  stdout=log, stderr=log, env=env, cwd=top)

        def stop():
            server.terminate()  # by its own process id: a fast shutdown
            try:
                server.wait(timeout=PG_TIMEOUT)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.addCleanup(stop)
        psql = [os.path.join(programs, "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                "-h", "127.0.0.1", "-p", str(port), "-U", "gdallib", "-d", "postgres"]
        deadline = time.monotonic() + PG_TIMEOUT
        for _ in range(int(PG_TIMEOUT * 10)):
            ready = subprocess.run([*psql, "-c", "SELECT 1"], capture_output=True, timeout=PG_TIMEOUT, env=env)
            if ready.returncode == 0 or server.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if ready.returncode != 0:
            with open(os.path.join(top, "server.log"), "rb") as f:
                self.fail(ready.stderr + f.read())

        lines = os.path.join(top, "lines")
        with open(lines, "wb") as f:
            f.write(self.outputs["--jsonl"] + self.outputs["--stac"])
        document = os.path.join(top, "document.json")
        with open(document, "wb") as f:
            f.write(self.outputs["--json"])
        # Each line taken as it is: CSV with a quote and a delimiter that no line holds; the
        # document whole, as one value. A value jsonb refuses fails the script.
        script = (
            "CREATE TABLE raw (n serial, line text);\n"
            f"\\copy raw (line) FROM '{lines}' WITH (FORMAT csv, QUOTE E'\\x01', DELIMITER E'\\x02')\n"
            f"\\set document `cat '{document}'`\n"
            "INSERT INTO raw (line) VALUES (:'document');\n"
            "CREATE TABLE docs AS SELECT n, line::jsonb AS doc FROM raw;\n"
            "SELECT doc::text FROM docs ORDER BY n;\n")
        proc = subprocess.run(psql, input=script.encode(), capture_output=True, timeout=120, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        loaded = [json.loads(l) for l in proc.stdout.decode("utf-8").splitlines()]
        expected = strict_values(self.outputs["--jsonl"]) + strict_values(self.outputs["--stac"]) + \
            strict_values(self.outputs["--json"])
        self.assertEqual(len(loaded), len(expected))
        for got, want in zip(loaded, expected):
            self.assertEqual(got, want)  # the same values: nothing changed on the way in


def main():
    return cc.run_cases("check_safe_output.py", (SafeOutput,))


if __name__ == "__main__":
    sys.exit(main())
