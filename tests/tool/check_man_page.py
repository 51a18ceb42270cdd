#!/usr/bin/python3
"""Checks that the man page gdallib-info(1) carries what the README tells a user: the collection
examples, the scan rules and the JSON layout with its keys.

    /usr/bin/python3 check_man_page.py PATH/TO/gdallib-info.1.gz PATH/TO/README.md

Renders the page with man (ASCII, wide lines) and compares it with the README's own blocks.
"""

import os
import re
import subprocess
import sys
import unittest

PAGE = None
README = None


def render(page):
    env = dict(os.environ, LC_ALL="C", MANWIDTH="200", MAN_KEEP_FORMATTING="")
    proc = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=env, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"man -l {page}: {proc.stderr}")
    # No bold or underline: man writes them with backspaces when stdout is not a terminal.
    return re.sub(r".\x08", "", proc.stdout)


def sections(text):
    """The page's sections by heading: unindented lines in capitals."""
    out, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            out[name] = []
        elif name is not None:
            out[name].append(line.strip())
    return {k: "\n".join(v) for k, v in out.items()}


def readme_block(after):
    """The first fenced block of the README after the line `after`."""
    text = open(README, encoding="utf-8").read()
    start = text.index("```", text.index(after))
    body = text.index("\n", start) + 1
    return text[body:text.index("```", body)].splitlines()


def readme_keys():
    """The keys of the README's key table, as their first name (`bands[].band` -> bands)."""
    text = open(README, encoding="utf-8").read()
    table = text[text.index("| key | what |"):]
    keys = []
    for line in table.splitlines()[2:]:
        if not line.startswith("| `"):
            break
        keys.append(re.match(r"\| `([a-z_]+)", line).group(1))
    return keys


class ManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sections = sections(render(PAGE))

    def test_examples_are_the_readmes(self):
        examples = self.sections.get("EXAMPLES", "")
        lines = [line.strip() for line in readme_block("Describe a collection:")]
        self.assertTrue(lines)
        for line in lines:
            self.assertIn(line, examples.splitlines())

    def test_scan_rules(self):
        scans = " ".join(self.sections.get("SCANS", "").split())
        for rule in ("depth first", "side file", "a.tif.aux.xml", "a VRT's sources",
                     "not a raster", "symbolic links are followed", ".tar.gz", "/vsizip/",
                     "whatever --jobs"):
            self.assertIn(rule, scans)

    def test_json_layout_and_every_key(self):
        output = self.sections.get("OUTPUT", "")
        for line in readme_block("The JSON document:"):
            self.assertIn(line.strip(), output.splitlines())
        terms = " ".join(line for line in output.splitlines() if line and not line.startswith("{"))
        for key in readme_keys():
            with self.subTest(key=key):
                self.assertRegex(terms, rf"(^|[ ,]){key}([ ,]|$)")


def main():
    global PAGE, README
    if len(sys.argv) != 3:
        print("usage: check_man_page.py PATH/TO/gdallib-info.1.gz PATH/TO/README.md", file=sys.stderr)
        return 2
    PAGE, README = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
