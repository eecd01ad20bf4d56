#!/usr/bin/env python3
"""Tests tools/pkgbuild/not_relocatable.py on component lists in the format of
`pkgbuild --analyze`, written with plistlib (no plutil or pkgbuild here).

    not_relocatable_test.py SCRIPT
"""

import os
import plistlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def bundle(path, relocatable, children=None):
    """One entry as pkgbuild --analyze writes it."""
    entry = {
        "BundleHasStrictIdentifier": True,
        "BundleIsRelocatable": relocatable,
        "BundleIsVersionChecked": True,
        "BundleOverwriteAction": "upgrade",
        "RootRelativeBundlePath": path,
    }
    if relocatable is None:
        del entry["BundleIsRelocatable"]
    if children is not None:
        entry["ChildBundles"] = children
    return entry


class NotRelocatable(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.plist = os.path.join(self.folder.name, "component.plist")

    def tearDown(self):
        self.folder.cleanup()

    def run_script(self):
        return subprocess.run([sys.executable, SCRIPT, self.plist], capture_output=True, text=True)

    def test_every_bundle_at_every_depth_is_made_not_relocatable_and_nothing_else_changes(self):
        vst = "Library/Audio/Plug-Ins/VST/"
        # relocatable as pkgbuild gave it: True, already False, or the key left out.
        def product(flag):
            return [
                bundle(vst + "Plug.vst", flag(0), [
                    bundle(vst + "Plug.vst/Contents/Frameworks/Engine.framework", flag(1), [
                        bundle(vst + "Plug.vst/Contents/Frameworks/Engine.framework/Helper.app", flag(2)),
                    ]),
                ]),
                bundle(vst + "Plug (Mono).vst", flag(3)),
                bundle(vst + "Plug (SC).vst", flag(4), []),
                bundle(vst + "Plug (Mono SC).vst", flag(5)),
            ]
        given = [True, None, True, False, True, True]
        with open(self.plist, "wb") as file:
            plistlib.dump(product(lambda i: given[i]), file)
        os.chmod(self.plist, 0o640)

        result = self.run_script()

        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.plist, "rb") as file:
            self.assertEqual(plistlib.load(file), product(lambda i: False))
        self.assertEqual(os.stat(self.plist).st_mode & 0o777, 0o640)
        self.assertEqual(result.stdout.count("not relocatable: "), 6)
        self.assertIn("not relocatable: " + vst + "Plug (Mono SC).vst\n", result.stdout)
        self.assertEqual(os.listdir(self.folder.name), ["component.plist"])

    def test_a_file_that_is_not_a_component_list_is_refused_and_left_as_it_was(self):
        def plist(value):
            return plistlib.dumps(value)
        cases = [
            ("not a property list", b"BundleIsRelocatable = 1\n", "component.plist:"),
            ("a truncated property list", plist([bundle("Plug.vst", True)])[:-40], "component.plist:"),
            ("a dictionary, not an array", plist(bundle("Plug.vst", True)), "the list is not an array"),
            ("an entry that is not a dictionary", plist([bundle("Plug.vst", True), "Plug (Mono).vst"]),
             r"the list[1] is not a bundle's dictionary"),
            ("ChildBundles that is not an array", plist([bundle("Plug.vst", True, bundle("Inner.framework", True))]),
             "the list[0].ChildBundles is not an array"),
            ("no bundle at all", plist([]), "holds no bundle"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                with open(self.plist, "wb") as file:
                    file.write(content)
                result = self.run_script()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(reason, result.stderr)
                with open(self.plist, "rb") as file:
                    self.assertEqual(file.read(), content)
                self.assertEqual(os.listdir(self.folder.name), ["component.plist"])

    def test_a_missing_file_is_an_error(self):
        result = self.run_script()
        self.assertEqual(result.returncode, 1)
        self.assertIn("component.plist", result.stderr)
        self.assertEqual(os.listdir(self.folder.name), [])


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
