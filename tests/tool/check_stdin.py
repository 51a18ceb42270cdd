#!/usr/bin/env python3
"""gdallib-info and standard input: a dataset that names /vsistdin/ (a VRT's source, a WMTS
description's capabilities) reads nothing of it. A list of inputs piped in two parts, a pause
between them, is described whole; a folder scan ends while standard input is an open pipe.

Usage: check_stdin.py PATH/TO/gdallib-info
"""
import os
import subprocess
import sys
import time
import unittest

import check_collections as cc

VRT_OF_STDIN = ('<VRTDataset rasterXSize="4" rasterYSize="3"><VRTRasterBand dataType="Byte" band="1">'
                '<SimpleSource><SourceFilename relativeToVRT="0">/vsistdin/</SourceFilename>'
                '<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n')
WMTS_OF_STDIN = ("<GDAL_WMTS><GetCapabilitiesUrl>/vsistdin/</GetCapabilitiesUrl><Layer>x</Layer>"
                 "</GDAL_WMTS>\n")


class StandardInput(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(cc.WORK, self.id().rsplit(".", 1)[-1])
        os.makedirs(self.folder)
        self.tifs = [cc.make_tif(os.path.join(self.folder, f"{n}.tif")) for n in ("a", "d")]
        self.readers = []
        for name, text in (("b.vrt", VRT_OF_STDIN), ("c.xml", WMTS_OF_STDIN)):
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write(text)
            self.readers.append(path)

    def run_with_pipe(self, args, parts):
        """Runs the tool with a pipe as standard input, writing `parts` a second apart and
        closing it at the end; gives the exit status and the output lines."""
        proc = subprocess.Popen([cc.TOOL, "--jsonl", *args], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        for i, part in enumerate(parts):
            if i:
                time.sleep(1)
            proc.stdin.write(part.encode())
            proc.stdin.flush()
        out, err = proc.communicate(timeout=cc.TIMEOUT)
        return proc.returncode, cc.lines_of(out), err.decode("utf-8", "replace")

    def test_a_list_piped_in_two_parts_is_described_whole(self):
        first = "".join(p + "\n" for p in [self.tifs[0], *self.readers])
        rc, entries, err = self.run_with_pipe(["--files-from", "-"], [first, self.tifs[1] + "\n"])
        self.assertEqual([e["input"] for e in entries], [self.tifs[0], *self.readers, self.tifs[1]],
                         err)
        for e in entries:
            if e["input"] in self.tifs:
                self.assertIsNone(e["error"], e)
            else:
                # Refused, and said so: the open fails naming /vsistdin/, or a warning does.
                said = (e["error"] or "") + (e["detail"] or "") + " ".join(e["warnings"])
                self.assertIn("/vsistdin/", said, e)
        self.assertEqual(rc, 1, err)  # the two that read standard input are not described

    def test_a_folder_scan_ends_with_standard_input_an_open_pipe(self):
        proc = subprocess.Popen([cc.TOOL, "--jsonl", "-r", self.folder], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        proc.stdin.write(b"bytes that are no dataset\n")
        proc.stdin.flush()
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNotNone(proc.poll(), "the scan waited on standard input")
        out, _ = proc.communicate(timeout=cc.TIMEOUT)
        self.assertEqual(sorted(e["input"] for e in cc.lines_of(out)),
                         sorted([*self.tifs, *self.readers]))


if __name__ == "__main__":
    sys.exit(cc.run_cases("check_stdin.py", (StandardInput,)))
