"""The link check on small trees: what it must accept and what it must refuse."""
import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-links.py")
spec = importlib.util.spec_from_file_location("check_links", SCRIPT)
check_links = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_links)


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return check_links.check(root)


GUIDE = """# Guide

## Failure handling
## Redis Cluster (opt-in)
## `tablemates_redis_up`, and why
## Notes
## Notes
<a id="alert-tablematesdown"></a>
### TablematesDown
"""


class Accepted(unittest.TestCase):
    def test_links_that_resolve(self):
        cases = {
            "a file": "[g](GUIDE.md)",
            "a file in a subdirectory, and back": "[r](sub/R.md)",
            "a directory": "[d](sub)",
            "a heading's slug": "[f](GUIDE.md#failure-handling)",
            "punctuation dropped from the slug": "[c](GUIDE.md#redis-cluster-opt-in)",
            "a code span in the heading": "[u](GUIDE.md#tablemates_redis_up-and-why)",
            "the second of two equal headings": "[n](GUIDE.md#notes-1)",
            "an explicit anchor": "[a](GUIDE.md#alert-tablematesdown)",
            "an anchor of the same file": "# Top\n[t](#top)",
            "a reference definition": "[g]: GUIDE.md#notes",
            "a scheme": "[w](https://example.com/x.md#nowhere) [m](mailto:a@b)",
            "a code span": "`[x](missing.md)`",
            "a fenced block": "```\n[x](missing.md)\n```",
            "an indented block": "text\n\n    [x](missing.md)\n",
            "a title after the target": '[g](GUIDE.md "the guide")',
        }
        for name, text in cases.items():
            with self.subTest(name):
                files = {"GUIDE.md": GUIDE, "sub/R.md": "[back](../GUIDE.md#notes)", "DOC.md": text}
                self.assertEqual(run(files), [])


class Refused(unittest.TestCase):
    def test_links_that_do_not_resolve(self):
        cases = {
            "a missing file": ("[x](MISSING.md)", "DOC.md:1: MISSING.md: no file MISSING.md"),
            "a missing anchor": ("[x](GUIDE.md#failures)", "DOC.md:1: GUIDE.md#failures: no anchor #failures in GUIDE.md"),
            "a slug that needs the punctuation dropped": ("[x](GUIDE.md#redis-cluster-(opt-in))", "no anchor"),
            "a third equal heading that is not there": ("[x](GUIDE.md#notes-2)", "no anchor #notes-2"),
            "a missing anchor of the same file": ("# Top\n\n[x](#bottom)", "DOC.md:3: #bottom: no anchor #bottom in DOC.md"),
            "an anchor into a file that is no document": ("[x](code.cpp#L3)", "no Markdown document"),
            "a broken reference definition": ("[x]: GONE.md", "DOC.md:1: GONE.md: no file GONE.md"),
            "the line of a link after a code block": ("```\n```\n[x](MISSING.md)", "DOC.md:3:"),
            "an explicit anchor defined twice": ('<a id="x"></a>\n<a id="x"></a>', "DOC.md:2: anchor 'x' defined twice"),
        }
        for name, (text, want) in cases.items():
            with self.subTest(name):
                problems = run({"GUIDE.md": GUIDE, "code.cpp": "", "DOC.md": text})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(want, problems[0])

    def test_build_and_hidden_directories_are_left_out(self):
        files = {
            "build/CMakeCache.txt": "",
            "build/x/README.md": "[x](MISSING.md)",
            ".local/README.md": "[x](MISSING.md)",
            "src/README.md": "[x](MISSING.md)",
        }
        self.assertEqual(run(files), ["src/README.md:1: MISSING.md: no file src/MISSING.md"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
