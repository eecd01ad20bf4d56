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

The file is replaced only when the whole list has been read, every entry is
a bundle's dictionary and every value can be written back: on any fault,
while reading, checking or writing, it is left as it was, and the script says
why in one line and exits 1. A list without a bundle is a fault too: the
stage held none of the product's bundles.
"""

import datetime
import os
import plistlib
import sys
import tempfile
from xml.parsers.expat import ExpatError

# Deeper than any list pkgbuild writes (a bundle inside a bundle takes two
# levels, its dictionary and its ChildBundles), and shallow enough that
# marking and writing, which recurse once or twice a level, stay far inside
# Python's recursion limit.
MAX_DEPTH = 100

# What an XML property list can hold; plistlib.UID, which only a keyed
# archive's binary list holds, is not among them.
SCALARS = (str, bool, int, float, bytes, datetime.datetime)


class NotAComponentList(Exception):
    pass


def check_writable(value):
    """Raises NotAComponentList, naming the first value that plistlib could
    not write back as XML or that lies deeper than MAX_DEPTH. Walks with a
    stack of its own, so that no depth makes it recurse."""
    pending = [(value, "the list", 1)]
    while pending:
        value, where, depth = pending.pop()
        if depth > MAX_DEPTH:
            raise NotAComponentList(f"the list is nested deeper than {MAX_DEPTH} levels")
        if isinstance(value, list):
            pending += [(item, f"{where}[{index}]", depth + 1) for index, item in enumerate(value)]
        elif isinstance(value, dict):
            for key, item in value.items():
                if not isinstance(key, str):
                    raise NotAComponentList(f"{where} has a key that is not a string: {key!r}")
                pending.append((item, f"{where}.{key}", depth + 1))
        elif isinstance(value, plistlib.UID):
            raise NotAComponentList(f"{where} is a UID, which only a keyed archive holds")
        elif isinstance(value, int) and not isinstance(value, bool) and not -(1 << 63) <= value < (1 << 64):
            raise NotAComponentList(f"{where} is an integer beyond 64 bits")
        elif not isinstance(value, SCALARS):
            raise NotAComponentList(f"{where} is a {type(value).__name__}, which a property list cannot hold")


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


def write_over(path, content):
    """Writes content beside the list and renames it over the list, with the
    list's mode: an interrupted run leaves the old list whole, never half of
    the new one, and a failed one leaves no file of its own behind."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".component-", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(content)
        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(arguments):
    if len(arguments) != 1:
        print("usage: not_relocatable.py COMPONENT_PLIST", file=sys.stderr)
        return 2
    path = arguments[0]
    try:
        with open(path, "rb") as file:
            bundles = plistlib.load(file)
        check_writable(bundles)
        paths = mark(bundles, "the list")
        if not paths:
            raise NotAComponentList("the list holds no bundle: the stage had none of the product's bundles")
        content = plistlib.dumps(bundles, fmt=plistlib.FMT_XML)
    except RecursionError:
        # Only the binary reader recurses this far: check_writable bounds
        # everything after it.
        print(f"{path}: the list is nested too deeply to be read", file=sys.stderr)
        return 1
    except (OSError, plistlib.InvalidFileException, ExpatError, ValueError, NotAComponentList) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1

    try:
        write_over(path, content)
    except OSError as error:
        print(f"{path}: the marked list could not be written: {error}", file=sys.stderr)
        return 1
    for bundle_path in paths:
        print(f"not relocatable: {bundle_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
