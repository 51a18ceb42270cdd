#!/usr/bin/env python3
"""gdallib-info and the names inside datasets read over the network: a VRT on S3 whose sources
are a local file or an object of another host is described with nothing of them in the output
(--json, --stac: no file name, no size), no request to the other host, and the refusal said.

Usage: check_origins.py PATH/TO/gdallib-info
"""
import http.server
import json
import os
import sys
import threading
import unittest

import check_collections as cc

VRT = ('<VRTDataset rasterXSize="16" rasterYSize="16"><VRTRasterBand dataType="Byte" band="1">'
       '<SimpleSource><SourceFilename relativeToVRT="0">{}</SourceFilename><SourceBand>1'
       '</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n')
REFUSED = "Refused a name the dataset holds, outside what the dataset may read: "


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers 404 to everything and records the paths asked for."""
    seen = []

    def do_GET(self):
        Recorder.seen.append(self.path)
        self.send_error(404)

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


class RemoteVrt(cc.S3Server, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_server()
        cls.other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=cls.other.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.other.server_close)
        cls.addClassCleanup(cls.other.shutdown)
        cls.secret = cc.make_tif(os.path.join(cc.WORK, "secret-of-the-host.tif"))
        cls.other_url = f"/vsicurl/http://127.0.0.1:{cls.other.server_address[1]}/x.tif"
        cls.put([("origins/local.vrt", VRT.format(cls.secret).encode()),
                 ("origins/other.vrt", VRT.format(cls.other_url).encode())])

    def test_nothing_of_a_refused_source_in_the_output(self):
        for key, source in (("local.vrt", self.secret), ("other.vrt", self.other_url)):
            for fmt in ("--json", "--stac"):
                with self.subTest(key=key, format=fmt):
                    Recorder.seen.clear()
                    rc, out, err = cc.run_tool(fmt, f"s3://bucket/origins/{key}?public=true",
                                               env=self.env)
                    text = out.decode()
                    # The refusal is said; the name appears only in its words.
                    self.assertIn(REFUSED + source, text + err)
                    self.assertNotIn(source, text.replace(REFUSED + source, ""))
                    self.assertNotIn(str(os.path.getsize(self.secret)),
                                     json.dumps([l for l in text.splitlines() if "file:size" in l]))
                    self.assertEqual(Recorder.seen, [])


if __name__ == "__main__":
    sys.exit(cc.run_cases("check_origins.py", (RemoteVrt,)))
