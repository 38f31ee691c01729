#!/usr/bin/env python3
"""The manual pages and the --help texts of both commands name the same
options and arguments, so that neither can gain one the other lacks."""
import os
import re
import subprocess
import sys
import unittest

BIN = os.path.abspath(sys.argv.pop(1))
MAN = os.path.abspath(sys.argv.pop(1))
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*|about)(?![\w-])")


def help_words(program):
    r = subprocess.run([os.path.join(BIN, program), "--help"], capture_output=True, text=True,
                       env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8"})
    assert r.returncode == 0, r.stderr
    return r.stdout


def man_words(program):
    # The options of the synopsis and of the OPTIONS section (bold words).
    with open(os.path.join(MAN, program + ".1.scd"), encoding="utf-8") as f:
        text = f.read()
    synopsis = text.split("# SYNOPSIS", 1)[1].split("\n# ", 1)[0]
    options = text.split("# OPTIONS", 1)[1].split("\n# ", 1)[0]
    return " ".join(re.findall(r"\*([^*\n]+)\*", synopsis + options))


class ManualPages(unittest.TestCase):
    def check(self, program, help_text):
        self.assertEqual(set(OPTION.findall(man_words(program))), set(OPTION.findall(help_text)))

    def test_host(self):
        text = help_words("quiravel-signing-extension")
        self.check("quiravel-signing-extension", text)
        self.assertIn("quiravel-signing-extension(1)", text)

    def test_register(self):
        self.check("quiravel-signing-extension-register", help_words("quiravel-signing-extension-register"))


if __name__ == "__main__":
    unittest.main()
