#!/usr/bin/python3
"""Checks that the man page gdallib-info(1) carries what the tool's reference page
(docs/gdallib-info.md) tells a user: the collection examples, the scan rules, the JSON layout
with its keys, every option (and no option the reference leaves out) and every exit status.

    /usr/bin/python3 check_man_page.py PATH/TO/gdallib-info.1.gz PATH/TO/docs/gdallib-info.md

Renders the page with man (ASCII, wide lines) and compares it with the reference's own blocks
and tables.
"""

import os
import re
import subprocess
import sys
import unittest

PAGE = None
REFERENCE = None
# An option as the reference's table and the man page's terms spell it: -j, --jobs, --stac-collection.
OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")


def render(page):
    env = dict(os.environ, LC_ALL="C", MANWIDTH="200", MAN_KEEP_FORMATTING="")
    proc = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=env, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"man -l {page}: {proc.stderr}")
    # No bold or underline: man writes them with backspaces when stdout is not a terminal.
    return re.sub(r".\x08", "", proc.stdout)


def sections(text, strip=True):
    """The page's sections by heading: unindented lines in capitals. With strip=False the lines
    keep their indentation, which tells a term (7 columns in) from its text (14)."""
    out, name = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            out[name] = []
        elif name is not None:
            out[name].append(line.strip() if strip else line)
    return {k: "\n".join(v) for k, v in out.items()}


def terms(section):
    """The terms of a section's tagged paragraphs: the lines indented by 7 columns exactly."""
    return [line[7:] for line in section.splitlines() if re.match(r" {7}\S", line)]


def reference_text():
    with open(REFERENCE, encoding="utf-8") as f:
        return f.read()


def reference_block(after):
    """The first fenced block of the reference after the line `after`."""
    text = reference_text()
    start = text.index("```", text.index(after))
    body = text.index("\n", start) + 1
    return text[body:text.index("```", body)].splitlines()


def reference_table(header):
    """The first cell of each row of the reference's table under `header`."""
    text = reference_text()
    table = text[text.index(header):]
    cells = []
    for line in table.splitlines()[2:]:
        if not line.startswith("| `"):
            break
        cells.append(line.split(" | ")[0][2:])
    return cells


def reference_keys():
    """The keys of the reference's JSON key table, as their first name (`bands[].band` -> bands)."""
    return [re.match(r"`([a-z_]+)", cell).group(1) for cell in reference_table("| key | what |")]


class ManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        page = render(PAGE)
        cls.sections = sections(page)
        cls.raw_sections = sections(page, strip=False)

    def test_examples_are_the_references(self):
        examples = self.sections.get("EXAMPLES", "")
        lines = [line.strip() for line in reference_block("Describe a collection:")]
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
        for line in reference_block("The JSON document:"):
            self.assertIn(line.strip(), output.splitlines())
        terms = " ".join(line for line in output.splitlines() if line and not line.startswith("{"))
        for key in reference_keys():
            with self.subTest(key=key):
                self.assertRegex(terms, rf"(^|[ ,]){key}([ ,]|$)")

    def test_options_are_the_references(self):
        # "--" ends the options; --help has no entry for it.
        documented = {o for cell in reference_table("| option | what |") for o in OPTION.findall(cell)}
        documented.discard("--")
        self.assertIn("--jobs", documented)
        listed = {o for term in terms(self.raw_sections.get("OPTIONS", ""))
                  for o in OPTION.findall(term.split("  ")[0]) if term.startswith("-")}
        self.assertEqual(sorted(listed - documented), [], "options the reference leaves out")
        self.assertEqual(sorted(documented - listed), [], "options the man page leaves out")

    def test_every_exit_status(self):
        documented = {n for cell in reference_table("| status | when |") for n in re.findall(r"`(\d+)`", cell)}
        self.assertIn("75", documented)
        listed = set()
        for term in terms(self.raw_sections.get("EXIT STATUS", "")):
            statuses = re.match(r"\d+(, \d+)*", term)
            if statuses:
                listed.update(statuses.group(0).split(", "))
        self.assertEqual(sorted(documented ^ listed), [], "statuses in one and not the other")


def main():
    global PAGE, REFERENCE
    if len(sys.argv) != 3:
        print("usage: check_man_page.py PATH/TO/gdallib-info.1.gz PATH/TO/docs/gdallib-info.md",
              file=sys.stderr)
        return 2
    PAGE, REFERENCE = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
