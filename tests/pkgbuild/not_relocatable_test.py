#!/usr/bin/env python3
"""Tests tools/pkgbuild/not_relocatable.py on component lists in the format of
`pkgbuild --analyze`, written with plistlib (no plutil or pkgbuild here).

    not_relocatable_test.py SCRIPT
"""

import os
import plistlib
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def nested_binary_arrays(depth):
    """A binary property list of arrays nested depth deep, written by hand:
    plistlib's writer recurses, and stops far sooner."""
    objects = [b"\xa1" + struct.pack(">H", index + 1) for index in range(depth - 1)] + [b"\xa0"]
    offsets, body = [], b"bplist00"
    for item in objects:
        offsets.append(len(body))
        body += item
    table = len(body)
    body += b"".join(struct.pack(">I", offset) for offset in offsets)
    return body + struct.pack(">6xBBQQQ", 4, 2, len(objects), 0, table)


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


def parents(path):
    """Every folder above path, which a user must be able to pass through."""
    path = os.path.dirname(os.path.realpath(path))
    while True:
        yield path
        if path == os.path.dirname(path):
            return
        path = os.path.dirname(path)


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
            # Values that read but could not be written back.
            ("an integer beyond 64 bits",
             plist([bundle("Plug.vst", True)]).replace(b"<true/>", b"<integer>%d</integer>" % (1 << 64), 1),
             "the list[0].BundleHasStrictIdentifier is an integer beyond 64 bits"),
            ("a binary list holding a UID", plistlib.dumps([dict(bundle("Plug.vst", True), Archive=plistlib.UID(1))],
                                                         fmt=plistlib.FMT_BINARY),
             "the list[0].Archive is a UID"),
            # Nesting that reading, marking or writing would recurse into.
            ("a bundle's value nested 5,000 deep",
             plist([bundle("Plug.vst", True)]).replace(
                 b"<dict>", b"<dict><key>Nested</key>" + b"<array>" * 5000 + b"</array>" * 5000, 1),
             "the list is nested deeper than"),
            ("ChildBundles nested 3,000 deep",
             b"<plist version=\"1.0\"><array>"
             + b"<dict><key>ChildBundles</key><array>" * 3000 + b"</array></dict>" * 3000
             + b"</array></plist>",
             "the list is nested deeper than"),
            ("a binary list nested 5,000 deep", nested_binary_arrays(5000), "nested too deeply to be read"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                with open(self.plist, "wb") as file:
                    file.write(content)
                result = self.run_script()
                self.assertRefusedInOneLine(result, reason)
                with open(self.plist, "rb") as file:
                    self.assertEqual(file.read(), content)
                self.assertEqual(os.listdir(self.folder.name), ["component.plist"])

    def assertRefusedInOneLine(self, result, reason):
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(self.plist + ": "), result.stderr)
        self.assertIn(reason, result.stderr)

    def test_a_list_in_a_folder_it_cannot_write_to_is_refused_and_left_as_it_was(self):
        content = plistlib.dumps([bundle("Plug.vst", True)])
        with open(self.plist, "wb") as file:
            file.write(content)
        os.chmod(self.plist, 0o644)
        os.chmod(self.folder.name, 0o555)
        try:
            result = self.run_script_unable_to_write()
        finally:
            os.chmod(self.folder.name, 0o755)
        self.assertRefusedInOneLine(result, "could not be written")
        with open(self.plist, "rb") as file:
            self.assertEqual(file.read(), content)
        self.assertEqual(os.listdir(self.folder.name), ["component.plist"])

    def run_script_unable_to_write(self):
        """Runs the script where it cannot create a file in the folder. Root
        writes to a read-only folder, so root runs it as an ordinary user
        where that user can reach the script, and otherwise makes the folder
        immutable."""
        if os.geteuid() != 0:
            return self.run_script()
        nobody = pwd.getpwnam("nobody")
        setpriv = shutil.which("setpriv")
        reachable = all(os.access(path, os.R_OK) and all(
            os.stat(folder).st_mode & 0o001 for folder in parents(path))
            for path in (sys.executable, SCRIPT, self.plist))
        if setpriv and reachable:
            return subprocess.run(
                [setpriv, f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                 sys.executable, SCRIPT, self.plist], capture_output=True, text=True)
        if subprocess.run(["chattr", "+i", self.folder.name], capture_output=True).returncode != 0:
            self.fail("as root, neither an ordinary user (setpriv) nor chattr +i could keep the script from writing")
        try:
            return self.run_script()
        finally:
            subprocess.run(["chattr", "-i", self.folder.name], check=True)

    def test_a_missing_file_is_an_error(self):
        result = self.run_script()
        self.assertEqual(result.returncode, 1)
        self.assertIn("component.plist", result.stderr)
        self.assertEqual(os.listdir(self.folder.name), [])


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
