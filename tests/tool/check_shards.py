#!/usr/bin/python3
"""Checks gdallib-info's shares (--shard), output files (-o) and resumed runs (--resume).

    /usr/bin/python3 check_shards.py PATH/TO/gdallib-info

Makes its rasters with osgeo.gdal in a temporary folder (the collections of
check_collections.py, side files and sub-datasets included). The S3 cases start s3rver on a
free port of 127.0.0.1 and stop it by its process id; they are skipped when Node.js or s3rver
is missing. Ends with "N passed, M failed"; the exit status is non-zero when anything failed.
"""

import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import check_collections as cc

NO_INDEX = ("AWS_BATCH_JOB_ARRAY_INDEX", "JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID")
RETRY = 75  # a failure of the run itself, which a batch engine should run again
MASK = (1 << 64) - 1
# What follows the one line of a usage error.
TRY_HELP = "Try 'gdallib-info --help' for more information."


def input_hash(text):
    """The documented hash of an input's text: FNV-1a (64 bits) over its UTF-8 bytes, then the
    64-bit finaliser of MurmurHash3."""
    h = 0xcbf29ce484222325
    for byte in text.encode("utf-8", "surrogateescape"):
        h = ((h ^ byte) * 0x100000001b3) & MASK
    h ^= h >> 33
    h = (h * 0xff51afd7ed558ccd) & MASK
    h ^= h >> 33
    h = (h * 0xc4ceb9fe1a85ec53) & MASK
    return h ^ (h >> 33)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in NO_INDEX}
    env.update(extra)
    return env


def inputs_of(out):
    return [e["input"] for e in cc.lines_of(out)]


class ShareChecks(unittest.TestCase):
    def assertShares(self, whole, shares, count):
        """`shares[i]` (the stdout of --shard i/count) are disjoint, each in the whole run's
        order, each exactly the inputs the documented hash gives it, and together the whole
        run's lines."""
        plain = whole.decode().splitlines(keepends=True)
        position = {line: i for i, line in enumerate(plain)}
        seen = []
        for index, out in enumerate(shares):
            lines = out.decode().splitlines(keepends=True)
            for line in lines:
                self.assertTrue(line in position,
                                f"share {index}/{count}: {json.loads(line)['input']} is not a line of the whole run")
            self.assertEqual([position[line] for line in lines], sorted(position[line] for line in lines))
            for entry in cc.lines_of(out):
                # The hash of the input's own bytes (its input_bytes when it is not UTF-8).
                self.assertEqual(input_hash(os.fsdecode(cc.name_bytes(entry, "input"))) % count, index,
                                 entry["input"])
            seen += lines
        self.assertEqual(sorted(seen, key=position.get), plain)  # disjoint and complete


class Shares(ShareChecks):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(cc.WORK, "scan")
        cc.make_scan_folder(cls.folder)
        cls.whole = cc.run_tool("--jsonl", "-r", cls.folder)

    def test_scan_shares_are_disjoint_and_complete(self):
        # The scan holds side files of rasters that other shares describe (a.tif.msk of a.tif),
        # VRTs over files of other shares and a netCDF of three sub-datasets (one line).
        rc, whole, err = self.whole
        self.assertEqual(rc, 1, err)  # a broken TIFF and a link to nothing
        for count in (1, 2, 3, 5):
            runs = [cc.run_tool("--jsonl", "-j", "3", "-r", "--shard", f"{i}/{count}", self.folder)
                    for i in range(count)]
            with self.subTest(count=count):
                self.assertShares(whole, [out for _, out, _ in runs], count)
                # A share with a failed input says so, the others do not.
                for rc, out, err in runs:
                    failed = any(e["error"] for e in cc.lines_of(out))
                    self.assertEqual(rc, 1 if failed else 0, err)

    def test_side_file_of_a_raster_of_another_share_is_still_skipped(self):
        raster, side = (os.path.join(self.folder, n) for n in ("a.tif", "a.tif.msk"))
        count = next(n for n in range(2, 50) if input_hash(raster) % n != input_hash(side) % n)
        rc, out, err = cc.run_tool("--jsonl", "-r", "--progress", "--shard",
                                   f"{input_hash(side) % count}/{count}", self.folder)
        self.assertIn(rc, (0, 1), err)
        # Described in this share only for its claims: a.tif.msk (a TIFF itself) stays a side file.
        self.assertNotIn(raster, inputs_of(out))
        self.assertNotIn(side, inputs_of(out))
        side_files = int(re.search(r"\(([0-9]+) side files", err).group(1))
        self.assertGreaterEqual(side_files, 1, err)

    def test_arguments_and_lists_whatever_their_order(self):
        names = sorted(os.listdir(self.folder))
        paths = [os.path.join(self.folder, n) for n in names if n.startswith("tile_")]
        listed = os.path.join(cc.WORK, "shares-list.txt")
        reversed_list = os.path.join(cc.WORK, "shares-reversed.txt")
        with open(listed, "w") as f:
            f.write("\n".join(paths[2:]) + "\n")
        with open(reversed_list, "w") as f:
            f.write("\n".join(reversed(paths[2:])) + "\n")
        args = paths[:2]
        rc, whole, err = cc.run_tool("--jsonl", *args, "--files-from", listed)
        self.assertEqual(rc, 0, err)
        count = 3
        forward = [cc.run_tool("--jsonl", "--shard", f"{i}/{count}", *args, "--files-from", listed)[1]
                   for i in range(count)]
        self.assertShares(whole, forward, count)
        for i in range(count):
            with self.subTest(share=i):
                backward = cc.run_tool("--jsonl", "--shard", f"{i}/{count}", *reversed(args),
                                       "--files-from", reversed_list)[1]
                self.assertEqual(sorted(backward.splitlines()), sorted(forward[i].splitlines()))

    def test_index_variables(self):
        expected = [cc.run_tool("--jsonl", "-r", "--shard", f"{i}/3", self.folder)[1] for i in range(3)]
        cases = [
            ({"AWS_BATCH_JOB_ARRAY_INDEX": "1"}, 1),
            ({"JOB_COMPLETION_INDEX": "2"}, 2),
            ({"SLURM_ARRAY_TASK_ID": "0"}, 0),
            # The first that is set wins, in the documented order.
            ({"SLURM_ARRAY_TASK_ID": "0", "JOB_COMPLETION_INDEX": "2"}, 2),
            ({"SLURM_ARRAY_TASK_ID": "0", "AWS_BATCH_JOB_ARRAY_INDEX": "1"}, 1),
        ]
        for variables, index in cases:
            with self.subTest(variables=variables):
                rc, out, err = cc.run_tool("--jsonl", "-r", "--shard", "3", self.folder,
                                           env=clean_env(**variables))
                self.assertIn(rc, (0, 1), err)
                self.assertEqual(out, expected[index])

    def test_bad_shards_are_usage_errors(self):
        cases = [
            (["--shard", "3"], {}, "AWS_BATCH_JOB_ARRAY_INDEX, JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID"),
            (["--shard", "3"], {"SLURM_ARRAY_TASK_ID": "3"}, "SLURM_ARRAY_TASK_ID='3'"),
            (["--shard", "3"], {"JOB_COMPLETION_INDEX": "one"}, "JOB_COMPLETION_INDEX='one'"),
            (["--shard", "3/3"], {}, "0 <= I < N"),
            (["--shard", "1/0"], {}, "0 <= I < N"),
            (["--shard", "-1/3"], {}, "--shard takes I/N"),
            (["--shard", "a/b"], {}, "--shard takes I/N"),
            (["--shard", "0"], {"SLURM_ARRAY_TASK_ID": "0"}, "--shard takes I/N"),
        ]
        for args, variables, message in cases:
            with self.subTest(args=args, variables=variables):
                rc, out, err = cc.run_tool("--jsonl", *args, self.folder, env=clean_env(**variables))
                self.assertEqual((rc, out), (2, b""))
                first, second = err.splitlines()
                self.assertIn(message, first)
                self.assertEqual(second, TRY_HELP)


class OutputFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(cc.WORK, "output-scan")
        cc.make_scan_folder(cls.folder)

    def test_every_format_writes_to_the_file_what_it_prints(self):
        for form in (["--jsonl"], ["--json"], []):
            with self.subTest(form=form or "text"):
                rc, printed, _ = cc.run_tool(*form, "-r", self.folder)
                folder = tempfile.mkdtemp(dir=cc.WORK)
                target = os.path.join(folder, "output")
                with open(target, "w") as f:
                    f.write("an older file, longer than nothing\n" * 1000)
                rc2, out, err = cc.run_tool(*form, "-r", "-o", target, self.folder)
                self.assertEqual((rc2, out), (rc, b""), err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), printed)
                # A document is written beside FILE and renamed: no temporary file stays.
                self.assertEqual(os.listdir(folder), ["output"])

    def test_output_that_cannot_be_written_asks_for_a_retry(self):
        for target in ("/dev/full", os.path.join(cc.WORK, "no-such-folder", "out.jsonl")):
            with self.subTest(target=target):
                rc, out, err = cc.run_tool("--jsonl", "-r", "-o", target, self.folder)
                self.assertEqual((rc, out), (RETRY, b""))
                self.assertIn(f"gdallib-info: cannot write the output '{target}': ", err)

    def start_document_run(self, name, folder, target):
        """A --json run of many inputs to `target` in `folder`, once (bounded wait) its
        temporary file is there beside FILE."""
        paths = [cc.make_tif(os.path.join(cc.WORK, f"{name}-{i}.tif")) for i in range(10)]
        listed = os.path.join(cc.WORK, f"{name}-list.txt")
        with open(listed, "w") as f:
            f.write("\n".join(paths * 400) + "\n")
        proc = subprocess.Popen([cc.TOOL, "--json", "-j", "2", "-o", target, "--files-from", listed],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        deadline = time.monotonic() + cc.TIMEOUT
        while (all(n == os.path.basename(target) for n in os.listdir(folder))
               and time.monotonic() < deadline and proc.poll() is None):
            time.sleep(0.01)
        return proc, paths

    def test_interrupted_document_leaves_the_file_as_it_was(self):
        folder = tempfile.mkdtemp(dir=cc.WORK)
        target = os.path.join(folder, "doc.json")
        with open(target, "w") as f:
            f.write("old\n")
        proc, _ = self.start_document_run("doc", folder, target)
        try:
            time.sleep(0.2)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=cc.TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual((proc.returncode, out), (130, b""), err)
        self.assertEqual(os.listdir(folder), ["doc.json"])
        with open(target) as f:
            self.assertEqual(f.read(), "old\n")

    def test_a_temporary_file_of_a_killed_run_is_removed_by_the_next(self):
        folder = tempfile.mkdtemp(dir=cc.WORK)
        target = os.path.join(folder, "doc.json")
        proc, paths = self.start_document_run("stale", folder, target)
        proc.kill()
        proc.communicate()
        self.assertEqual(proc.returncode, -signal.SIGKILL, "the run ended before it was killed")
        stale = os.listdir(folder)
        self.assertEqual(len(stale), 1, stale)
        # Beside it: one of ours that a living run holds, and a name that is not ours.
        held = os.path.join(folder, "doc.json.gdallib-tmp-HELD01")
        foreign = os.path.join(folder, "doc.json.ABCDEF")
        for path in (held, foreign):
            open(path, "w").close()
        with open(held) as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            rc, out, err = cc.run_tool("--jsonl", "-o", target, paths[0])
            self.assertEqual((rc, out), (0, b""), err)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["doc.json", os.path.basename(held),
                                                             os.path.basename(foreign)]))

    def test_resume_needs_a_line_format_and_a_file(self):
        for args in (["--jsonl", "--resume"], ["--json", "--resume", "-o", "x.json"],
                     ["--resume", "-o", "x.txt"]):
            with self.subTest(args=args):
                rc, out, err = cc.run_tool(*args, self.folder)
                self.assertEqual((rc, out), (2, b""))
                self.assertIn("--resume", err)


class Resume(ShareChecks):
    @classmethod
    def setUpClass(cls):
        folder = os.path.join(cc.WORK, "resume")
        os.makedirs(folder)
        paths = [cc.make_tif(os.path.join(folder, f"r{i:02d}.tif"), 8 + i % 5) for i in range(25)]
        paths.append(os.path.join(folder, "missing.tif"))  # a failed input, kept as it is
        # Each path many times: a resumed run must do again exactly the occurrences not yet written.
        cls.listed = os.path.join(cc.WORK, "resume-list.txt")
        cls.total = 4000
        with open(cls.listed, "w") as f:
            f.write("\n".join((paths * cls.total)[: cls.total]) + "\n")
        cls.whole = cc.run_tool("--jsonl", "--files-from", cls.listed)

    def kill_midway(self, target):
        """A run writing to `target`, killed with SIGKILL once part of its lines are there."""
        proc = subprocess.Popen([cc.TOOL, "--jsonl", "-j", "2", "-o", target, "--files-from", self.listed],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + cc.TIMEOUT
            while time.monotonic() < deadline and proc.poll() is None:
                if os.path.exists(target) and os.path.getsize(target) > 200000:
                    break
                time.sleep(0.005)
            proc.kill()
        finally:
            proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL, "the run ended before it was killed")

    def test_resume_after_sigkill_with_a_torn_line(self):
        rc, whole, _ = self.whole
        self.assertEqual(rc, 1)  # missing.tif
        plain = whole.splitlines(keepends=True)
        target = os.path.join(cc.WORK, "resumed.jsonl")
        self.kill_midway(target)
        with open(target, "rb") as f:
            written = f.read()
        kept = written.count(b"\n")
        self.assertTrue(0 < kept < len(plain), kept)
        self.assertEqual(written[: written.rfind(b"\n") + 1], b"".join(plain[:kept]))
        if written.endswith(b"\n"):  # the kill fell between two lines: tear the next one
            with open(target, "ab") as f:
                f.write(plain[kept][: len(plain[kept]) // 2])
        rc, out, err = cc.run_tool("--jsonl", "--resume", "--progress", "-o", target,
                                   "--files-from", self.listed)
        self.assertEqual((rc, out), (1, b""), err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)
        failed_kept = sum(1 for line in plain[:kept] if json.loads(line)["error"])
        self.assertIn(f" {len(plain) - kept} inputs, ", err)
        self.assertIn(f" {kept} already in the output ({failed_kept} failed), ", err)
        # Once complete, a resumed run describes nothing and keeps the status.
        rc, _, err = cc.run_tool("--jsonl", "--resume", "--progress", "-o", target, "--files-from", self.listed)
        self.assertEqual(rc, 1)
        self.assertIn(f" 0 inputs, 0 coverages, 0 failed, 0 skipped (0 side files, 0 not rasters), "
                      f"{len(plain)} already in the output", err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)

    def test_resume_of_a_share(self):
        rc, whole, _ = self.whole
        share = b"".join(line for line in whole.splitlines(keepends=True)
                         if input_hash(json.loads(line)["input"]) % 3 == 1)
        target = os.path.join(cc.WORK, "share.jsonl")
        with open(target, "wb") as f:
            f.write(share[: len(share) // 3])  # ends inside a line
        rc, out, err = cc.run_tool("--jsonl", "--resume", "--shard", "1/3", "-o", target,
                                   "--files-from", self.listed)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), share)

    def test_resumed_scan_takes_a_rasters_side_files_from_its_line(self):
        folder = os.path.join(cc.WORK, "resume-scan")
        cc.make_scan_folder(folder)
        rc, whole, err = cc.run_tool("--jsonl", "-r", folder)
        plain = whole.splitlines(keepends=True)
        upto = inputs_of(whole).index(os.path.join(folder, "a.tif")) + 1
        target = os.path.join(cc.WORK, "resume-scan.jsonl")
        with open(target, "wb") as f:
            f.write(b"".join(plain[:upto]))
        # a.tif is not opened again: broken now, it would no longer claim a.tif.msk (a TIFF).
        with open(os.path.join(folder, "a.tif"), "wb") as f:
            f.write(b"II*\x00" + b"\xff" * 60)
        rc2, _, err = cc.run_tool("--jsonl", "-r", "--resume", "--progress", "-o", target, folder)
        self.assertEqual(rc2, rc, err)
        self.assertIn("(2 side files, 1 not rasters)", err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)

    def test_stac_items_of_an_input_cut_short_are_all_done_again(self):
        folder = os.path.join(cc.WORK, "resume-stac")
        os.makedirs(folder)
        inputs = [cc.make_tif(os.path.join(folder, "first.tif")),
                  cc.make_netcdf(os.path.join(folder, "vars.nc")),  # three Items
                  cc.make_tif(os.path.join(folder, "last.tif"))]
        # The whole output written to the file a resumed run writes (the Items' self link names it).
        target = os.path.join(cc.WORK, "resume.stac.jsonl")
        rc, _, err = cc.run_tool("--stac", "-o", target, *inputs, inputs[0])
        self.assertEqual(rc, 0, err)
        with open(target, "rb") as f:
            whole = f.read()
        items = whole.splitlines(keepends=True)
        self.assertEqual(len(items), 6)
        self.assertEqual([json.loads(i)["properties"]["gdallib:input"] for i in items],
                         [inputs[0]] + [inputs[1]] * 3 + [inputs[2], inputs[0]])
        # Cut after the netCDF's second Item (whole lines), and inside its second Item.
        for cut in (len(b"".join(items[:3])), len(b"".join(items[:2])) + 40):
            with self.subTest(cut=cut):
                with open(target, "wb") as f:
                    f.write(whole[:cut])
                rc, out, err = cc.run_tool("--stac", "--resume", "--progress", "-o", target, *inputs, inputs[0])
                self.assertEqual((rc, out), (0, b""), err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), whole)
                self.assertIn(" 1 already in the output (0 failed), ", err)

    def test_names_that_are_not_utf8_are_found_again(self):
        # Their lines name them by their percent-encoded bytes (input_bytes, files_bytes); a side
        # file's claim is read back from such a line.
        folder = os.path.join(cc.WORK, "resume-latin").encode()
        os.makedirs(folder)
        gdal = cc.gdal
        gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO")
        try:
            made = cc.make_tif(os.path.join(cc.WORK, "to-rename.tif"), mask=True)
        finally:
            gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)
        raster = os.path.join(folder, b"caf\xe9.tif")
        os.rename(made, raster)
        os.rename(made + ".msk", raster + b".msk")
        for name in (b"d\xe9j\xe0.tif", "marker \uffff.tif".encode("utf-8"), b"z.tif"):
            os.rename(cc.make_tif(os.path.join(cc.WORK, "to-rename.tif")), os.path.join(folder, name))
        rc, whole, err = cc.run_tool("--jsonl", "-r", folder)
        self.assertEqual(rc, 0, err)
        plain = whole.splitlines(keepends=True)
        self.assertEqual([cc.name_bytes(e, "input") for e in cc.lines_of(whole)],
                         sorted([raster] + [os.path.join(folder, n) for n in
                                            (b"d\xe9j\xe0.tif", "marker \uffff.tif".encode(), b"z.tif")]))
        self.assertShares(whole, [cc.run_tool("--jsonl", "-r", "--shard", f"{i}/2", folder)[1] for i in range(2)], 2)
        target = os.path.join(cc.WORK, "resume-latin.jsonl")
        with open(target, "wb") as f:
            f.write(b"".join(plain[:3]) + plain[3][:30])
        with open(raster, "wb") as f:  # not opened again: its line says the .msk is its side file
            f.write(b"II*\x00" + b"\xff" * 60)
        rc, _, err = cc.run_tool("--jsonl", "-r", "--resume", "--progress", "-o", target, folder)
        self.assertEqual(rc, 0, err)
        self.assertIn(" 3 already in the output (0 failed), ", err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)

    def test_a_file_that_is_not_ours_is_refused_and_kept(self):
        target = os.path.join(cc.WORK, "foreign.jsonl")
        content = b'{"input": "a"}\nnot json\n{"input": "b"}\n'
        with open(target, "wb") as f:
            f.write(content)
        rc, out, err = cc.run_tool("--jsonl", "--resume", "-o", target, "--files-from", self.listed)
        self.assertEqual((rc, out), (2, b""))
        first_line, second_line = err.splitlines()
        self.assertIn(f"line 2 of '{target}' is not a line of this output format", first_line)
        self.assertEqual(second_line, TRY_HELP)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), content)


    def test_a_file_of_other_options_or_inputs_is_refused_and_kept(self):
        folder = os.path.join(cc.WORK, "other-runs")
        os.makedirs(folder)
        first = [cc.make_tif(os.path.join(folder, f"o{i}.tif")) for i in range(3)]
        other = cc.make_tif(os.path.join(folder, "elsewhere.tif"))
        target = os.path.join(folder, "out.jsonl")
        rc, out, err = cc.run_tool("--jsonl", "-o", target, *first)
        self.assertEqual((rc, out), (0, b""), err)
        with open(target, "rb") as f:
            content = f.read()
        cases = [
            (["--no-metadata", *first], "--no-metadata was 'no', this run has 'yes'"),
            (["--ignore-georeferencing", *first], "--ignore-georeferencing was 'no', this run has 'yes'"),
            (["--shard", "0/2", *first], "--shard was 'none', this run has '0/2'"),
            ([other, *first], f"it holds the output of other inputs (this run's first input '{other}' is not in it)"),
        ]
        for args, difference in cases:
            with self.subTest(args=args):
                rc, out, err = cc.run_tool("--jsonl", "--resume", "-o", target, *args)
                self.assertEqual((rc, out), (2, b""), err)
                # A usage error: one line that says what differs, then the --help hint.
                first_line, second_line = err.splitlines()
                self.assertTrue(first_line.startswith(f"gdallib-info: cannot resume '{target}': "), err)
                self.assertIn(difference, first_line)
                self.assertEqual(second_line, TRY_HELP)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), content)
        # The same inputs given another way (a list instead of arguments) are the same run.
        listed = os.path.join(folder, "list.txt")
        with open(listed, "w") as f:
            f.write("\n".join(first) + "\n")
        rc, out, err = cc.run_tool("--jsonl", "--resume", "-o", target, "--files-from", listed)
        self.assertEqual((rc, out), (0, b""), err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), content)


class S3Shares(cc.S3Server, ShareChecks):
    @classmethod
    def setUpClass(cls):
        cls.start_server()
        data = cc.tif_bytes()
        cls.put([(f"shares/{d}/t{i:02d}.tif", data) for d in ("x", "y y") for i in range(15)] +
                [("shares/notes.txt", b"text\n")])

    def test_prefix_scan_shares_are_disjoint_and_complete(self):
        prefix = "s3://bucket/shares/?public=true"
        rc, whole, err = cc.run_tool("--jsonl", "-r", prefix, env=self.env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(cc.lines_of(whole)), 30)
        shares = [cc.run_tool("--jsonl", "-r", "--shard", f"{i}/4", prefix, env=self.env)[1]
                  for i in range(4)]
        self.assertShares(whole, shares, 4)

    def test_listing_failure_asks_every_share_for_a_retry_and_is_redone_on_resume(self):
        local = [cc.make_tif(os.path.join(cc.WORK, f"beside-{i}.tif")) for i in range(2)]
        prefix = "s3://later/x/?public=true"  # a bucket that does not exist yet
        inputs = [local[0], prefix, local[1]]
        rc, whole, err = cc.run_tool("--jsonl", "-r", *inputs, env=self.env)
        self.assertEqual(rc, RETRY, err)
        self.assertEqual([e["error"] for e in cc.lines_of(whole)], [None, cc.LIST_FAILED, None])
        owner = input_hash(prefix) % 2
        for i in range(2):
            with self.subTest(share=i):
                rc, out, err = cc.run_tool("--jsonl", "-r", "--shard", f"{i}/2", *inputs, env=self.env)
                self.assertEqual(rc, RETRY)
                self.assertIn(f"gdallib-info: {prefix}: {cc.LIST_FAILED}", err)
                self.assertEqual(prefix in inputs_of(out), i == owner)
        # Resumed while the listing still fails: its line is taken out and written again, once.
        target = os.path.join(cc.WORK, "listing.jsonl")
        with open(target, "wb") as f:
            f.write(whole)
        rc, _, err = cc.run_tool("--jsonl", "-r", "--resume", "-o", target, *inputs, env=self.env)
        self.assertEqual(rc, RETRY, err)
        with open(target, "rb") as f:
            self.assertEqual(inputs_of(f.read()), [local[0], local[1], prefix])
        # Once the bucket is there, the retried run completes the file.
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/later", method="PUT")
        urllib.request.urlopen(request, timeout=30).close()
        self.put([("x/t.tif", cc.tif_bytes())], bucket="later")
        rc, _, err = cc.run_tool("--jsonl", "-r", "--resume", "--progress", "-o", target, *inputs,
                                 env=self.env)
        self.assertEqual(rc, 0, err)
        self.assertIn("2 already in the output (0 failed)", err)
        with open(target, "rb") as f:
            self.assertEqual(inputs_of(f.read()), [local[0], local[1], "s3://later/x/t.tif?public=true"])


def main():
    return cc.run_cases("check_shards.py", (Shares, OutputFiles, Resume, S3Shares))


if __name__ == "__main__":
    sys.exit(main())
