#!/usr/bin/env python3
"""Marks every bundle of an installer component list as not relocatable.

    not_relocatable.py COMPONENT_PLIST

COMPONENT_PLIST is what `pkgbuild --analyze --root <stage> COMPONENT_PLIST`
wrote: a property list holding an array of dictionaries, one for each bundle
found in the stage, each with BundleIsRelocatable and, for bundles inside it,
ChildBundles, an array of the same. Every bundle, at every depth, gets
BundleIsRelocatable false; nothing else changes. Then
`pkgbuild --component-plist COMPONENT_PLIST ...` builds the package.

Why: pkgbuild marks each bundle relocatable by default, and Installer then
updates a bundle with the same identifier wherever it finds one on the Mac,
instead of installing it where the package puts it. A shim that is updated
away from its main bundle finds no main bundle beside it, and its host gets
null. Not relocatable, every bundle goes where the package puts it.

The file is replaced only when the whole list has been read and every entry
is a bundle's dictionary: on any fault it is left as it was, and the script
says why and exits 1. A list without a bundle is a fault too: the stage held
none of the product's bundles.
"""

import os
import plistlib
import sys
import tempfile
from xml.parsers.expat import ExpatError


class NotAComponentList(Exception):
    pass


def mark(bundles, where):
    """Sets BundleIsRelocatable false on every bundle of the array `bundles`
    and of their ChildBundles; returns their RootRelativeBundlePath values."""
    if not isinstance(bundles, list):
        raise NotAComponentList(f"{where} is not an array of bundles")
    paths = []
    for index, bundle in enumerate(bundles):
        here = f"{where}[{index}]"
        if not isinstance(bundle, dict):
            raise NotAComponentList(f"{here} is not a bundle's dictionary")
        bundle["BundleIsRelocatable"] = False
        paths.append(str(bundle.get("RootRelativeBundlePath", here)))
        if "ChildBundles" in bundle:
            paths += mark(bundle["ChildBundles"], f"{here}.ChildBundles")
    return paths


def main(arguments):
    if len(arguments) != 1:
        print("usage: not_relocatable.py COMPONENT_PLIST", file=sys.stderr)
        return 2
    path = arguments[0]
    try:
        with open(path, "rb") as file:
            bundles = plistlib.load(file)
        paths = mark(bundles, "the list")
        if not paths:
            raise NotAComponentList("the list holds no bundle: the stage had none of the product's bundles")
    except (OSError, plistlib.InvalidFileException, ExpatError, ValueError, NotAComponentList) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1

    # Written beside the list and renamed over it: an interrupted run leaves
    # the old list whole, never half of the new one.
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".component-", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            plistlib.dump(bundles, file, fmt=plistlib.FMT_XML)
        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    for bundle_path in paths:
        print(f"not relocatable: {bundle_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
