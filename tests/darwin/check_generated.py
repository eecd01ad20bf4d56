#!/usr/bin/env python3
"""Checks what CMake generated for macOS in a build folder (tests/darwin/run).

    check_generated.py BUILD_DIR ENTRY_SOURCE [options]

      --archs arm64,x86_64   the slices every compile and link line must name
      --min VERSION          the deployment target on every shim's link line
      --shims N              how many shims the build must have, at least
      --expect PATH          a shim binary that must be among them (repeatable)
      --installs DIR         every bundle must be installed, as a whole folder,
                             into DIR (the build's cmake_install.cmake files)
      --contract             the platform contract suite must be a test of the
                             build, made with the Apple factory and linked
                             with CoreFoundation, so that test-macos runs it;
                             and the fixture shim's binary check must be told
                             the slices of --archs

Asks Ninja itself (`ninja -t targets`, `-t query`, `-t commands`) for what it
would run, and reads the files CMake wrote, and holds them to the rules for
Apple bundles: every bundle's Info.plist (a valid property list whose
executable, identifier and type are right); every shim's link line (-bundle,
the exported-symbols list of exactly the export list's names with the leading
underscore, -dead_strip, -undefined error, CoreFoundation, the slices, the
deployment target); no GNU-only linker flag on any link line; the bundle's
output path; the copies that restore Info.plist and PkgInfo at every build;
every main bundle's check, after its link, that it exports QVPluginMain in
each slice. Prints each fault and exits 1 if there is any.
"""

import argparse
import os
import plistlib
import re
import shlex
import subprocess
import sys

faults = []


def fault(what):
    faults.append(what)
    print("FAULT: " + what)


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, *args], check=True, capture_output=True, text=True).stdout


def link_outputs(build):
    """Every output of a link rule (not an archive's), with its rule name."""
    result = []
    for line in ninja(build, "-t", "targets", "all").splitlines():
        output, _, rule = line.rpartition(": ")
        if "_LINKER__" in rule and "_STATIC_LIBRARY_" not in rule:
            result.append((output, rule))
    return result


def explicit_inputs(build, output):
    """The explicit inputs of the step that makes `output` (ninja -t query)."""
    inputs, reading = [], False
    for line in ninja(build, "-t", "query", output).splitlines():
        entry = line.strip()
        if entry.startswith("input:"):
            reading = True
        elif entry.startswith("outputs:") or entry.startswith("|"):
            reading = False
        elif reading:
            inputs.append(entry)
    return inputs


def link_command(build, output):
    """The argument lists of the commands Ninja runs to link `output`, in order:
    the link itself, then the POST_BUILD steps."""
    last = ninja(build, "-t", "commands", output).splitlines()[-1]
    steps = []
    for part in re.split(r"\s&&\s", last):
        part = part.strip()
        if part.startswith("cd "):
            continue
        if part and part != ":":
            steps.append(shlex.split(part))
    return steps


def linker_arguments(arguments):
    """What reaches the linker: -Xlinker X and -Wl,X,Y unpacked."""
    result, i = [], 0
    while i < len(arguments):
        a = arguments[i]
        if a == "-Xlinker" and i + 1 < len(arguments):
            result.append(arguments[i + 1])
            i += 2
            continue
        if a.startswith("-Wl,"):
            result.extend(a[4:].split(","))
        i += 1
    return result


# GNU linkers' options that Apple's ld rejects or reads otherwise. Apple's ld
# spells every option with one dash, so any "--" option is a GNU one.
GNU_ONLY = re.compile(r"^(--.*|-z|-Bsymbolic.*|-soname|-rpath-link|-E)$")


def check_no_gnu_flags(output, link):
    gnu = [a for a in linker_arguments(link) if GNU_ONLY.match(a)]
    gnu += [a for a in link if a in ("-rdynamic", "-shared") or a.startswith("-Wl,--")]
    if gnu:
        fault(f"{output}: GNU-only linker flags {gnu}")


def check_deployment_target_stands(what, arguments, minimum):
    """A target that names a macOS version (arm64-apple-macos11) overrides
    -mmacosx-version-min in every slice: the line would build for that
    version, not the deployment target it names."""
    if not minimum:
        return
    for i, a in enumerate(arguments):
        target = a.split("=", 1)[1] if a.startswith("--target=") else (
            arguments[i + 1] if a in ("-target", "--target") and i + 1 < len(arguments) else "")
        if re.search(r"-macos(x)?[0-9]", target):
            fault(f"{what}: the target {target} overrides -mmacosx-version-min={minimum}")


def sequence_in(arguments, sequence):
    n = len(sequence)
    return any(arguments[i:i + n] == sequence for i in range(len(arguments) - n + 1))


def identifier_compiled_into(build, output):
    for obj in explicit_inputs(build, output):
        if obj.endswith("shim_identity.cpp.o"):
            sources = explicit_inputs(build, obj)
            text = open(sources[0], encoding="utf-8").read()
            match = re.search(r'kShimBundleIdentifier\[\] = "([^"\\]*)";', text)
            return match.group(1) if match else None
    return None


def check_bundle(build, output, steps, shim_identifier):
    """The bundle of `output`: its folder layout, Info.plist and PkgInfo, and the
    POST_BUILD copies that restore both."""
    path = os.path.join(build, output)
    match = re.match(r"^(.*)/([^/]+)\.vst/Contents/MacOS/([^/]+)$", path)
    if not match:
        fault(f"{output}: not <dir>/<Name>.vst/Contents/MacOS/<Name>")
        return
    bundle, name, executable = match.group(1) + "/" + match.group(2) + ".vst", match.group(2), match.group(3)
    if executable != name:
        fault(f"{output}: the executable {executable!r} is not named as its bundle {name!r}")
    contents = bundle + "/Contents"

    restored = {}
    for step in steps[1:]:
        if step[1:3] == ["-E", "copy_if_different"] and len(step) == 5:
            restored[os.path.normpath(step[4])] = step[3]
    for leaf in ("Info.plist", "PkgInfo"):
        source = restored.get(os.path.normpath(contents + "/" + leaf))
        if source is None:
            fault(f"{output}: no step of its build restores {contents}/{leaf}")
            continue
        if not os.path.isfile(source):
            fault(f"{output}: {leaf} is restored from {source}, which CMake did not write")
            continue
        if leaf == "PkgInfo":
            if open(source, "rb").read() != b"BNDL????":
                fault(f"{output}: PkgInfo is {open(source, 'rb').read()!r}, not BNDL????")
            continue
        generated = contents + "/Info.plist"
        if not os.path.isfile(generated):
            fault(f"{output}: CMake wrote no {generated}")
        elif open(generated, "rb").read() != open(source, "rb").read():
            fault(f"{output}: {generated} differs from the file its build restores it from")
        check_plist(output, source, name, shim_identifier)


def check_main_export_step(output, steps, archs):
    """The step after a main bundle's link that fails the build where the
    binary does not export QVPluginMain: Mach-O, read by nm, slice by slice."""
    for step in steps[1:]:
        if step[-2:-1] == ["-P"] and step[-1].endswith("/check_main_export.cmake"):
            defines = dict(step[i + 1].split("=", 1) for i in range(len(step) - 1)
                           if step[i] == "-D" and "=" in step[i + 1])
            if defines.get("FORMAT") != "MACHO":
                fault(f"{output}: its export check reads the format {defines.get('FORMAT')!r}, not MACHO")
            if not os.path.basename(defines.get("TOOL", "")).endswith("nm"):
                fault(f"{output}: its export check reads the binary with {defines.get('TOOL')!r}, not nm")
            if sorted(s for s in defines.get("SLICES", "").split(",") if s) != sorted(archs):
                fault(f"{output}: its export check reads the slices {defines.get('SLICES')!r}, not {archs}")
            return
    fault(f"{output}: no step after its link checks that it exports QVPluginMain")


def check_plist(output, plist, name, shim_identifier):
    lint = subprocess.run(["xmllint", "--noout", plist], capture_output=True, text=True)
    if lint.returncode != 0 or lint.stdout or lint.stderr:
        fault(f"{plist}: xmllint says {lint.stdout + lint.stderr!r}")
    try:
        with open(plist, "rb") as f:
            info = plistlib.load(f)
    except Exception as error:  # any parse error is the fault being looked for
        fault(f"{plist}: not a property list: {error}")
        return
    expected = {
        "CFBundleExecutable": name,
        "CFBundleName": name,
        "CFBundlePackageType": "BNDL",
        "CFBundleSignature": "????",
        "CFBundleDevelopmentRegion": "en",
        "CFBundleInfoDictionaryVersion": "6.0",
    }
    if shim_identifier is not None:
        expected["CFBundleIdentifier"] = shim_identifier
    for key, value in expected.items():
        if info.get(key) != value:
            fault(f"{plist}: {key} is {info.get(key)!r}, expected {value!r}")
    identifier = info.get("CFBundleIdentifier", "")
    if not identifier:
        fault(f"{plist}: no CFBundleIdentifier")
    version = info.get("CFBundleVersion", "")
    if not re.fullmatch(r"[0-9]+(\.[0-9]+){0,2}", version):
        fault(f"{plist}: CFBundleVersion {version!r} is not one to three integers")


def check_contract_suite(build, linked):
    """The contract suite on a Mac: its program, from the suite and the Apple
    factory alone, linked with CoreFoundation, and registered with ctest."""
    program = "tests/variant_shim_contract_tests"
    if program not in linked:
        fault(f"no {program} among the link steps: test-macos would not run the contract suite")
        return
    objects = explicit_inputs(build, program)
    factories = sorted(o for o in objects if "/contract/bundle_factory_" in o)
    if not any(o.endswith("contract/platform_contract_test.cpp.o") for o in objects) or \
            [f.rsplit("/", 1)[-1] for f in factories] != ["bundle_factory_apple.cpp.o"]:
        fault(f"{program}: built from {objects}, not from the suite and the Apple factory alone")
    if not sequence_in(link_command(build, program)[0], ["-framework", "CoreFoundation"]):
        fault(f"{program}: not linked with -framework CoreFoundation")
    ctest = open(os.path.join(build, "tests", "CTestTestfile.cmake"), encoding="utf-8").read()
    if "variant_shim_contract_tests" not in ctest:
        fault(f"{program}: not registered with ctest")


def check_binary_check_slices(build, archs):
    """The binary check of the fixture shim is told the build's slices, which
    the shim must hold every one of (check_shim_binary.sh --archs)."""
    ctest = open(os.path.join(build, "tests", "CTestTestfile.cmake"), encoding="utf-8").read()
    name = "shim_binary.exports_dependencies_and_init"
    line = next((l for l in ctest.splitlines() if l.startswith("add_test(") and name in l), None)
    if line is None:
        fault(f"{name}: not registered with ctest")
        return
    told = re.search(r'"--archs" "([^"]*)"', line)
    if told is None or sorted(told.group(1).split(",")) != sorted(archs):
        fault(f"{name}: told the slices {told.group(1) if told else None!r}, not the build's {archs}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("entry_source")
    parser.add_argument("--archs", default="")
    parser.add_argument("--min", default="")
    parser.add_argument("--shims", type=int, default=1)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--installs", default="")
    parser.add_argument("--contract", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    archs = [a for a in args.archs.split(",") if a]
    host_processor = os.uname().machine

    # The one export list, and the entries entry.cpp defines by hand.
    names = open(os.path.join(build, "variant_shim_exports/exports.txt")).read().split()
    source = open(args.entry_source, encoding="utf-8").read()
    defined = re.findall(r"^VARIANT_SHIM_EXPORT[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\(", source, re.M)
    if sorted(defined) != sorted(names):
        fault(f"{args.entry_source} defines {sorted(defined)}, the export list names {sorted(names)}")

    install_rules = ""
    if args.installs:
        for folder, _, files in os.walk(build):
            if "cmake_install.cmake" in files:
                install_rules += open(os.path.join(folder, "cmake_install.cmake"), encoding="utf-8").read()

    shims = []
    outputs = link_outputs(build)
    if not outputs:
        fault("no link step in build.ninja")
    for output, rule in outputs:
        steps = link_command(build, output)
        link = steps[0] if steps else []
        check_no_gnu_flags(output, link)
        # Every module and library has the build's slices. A program may
        # instead have the building machine's one: the test programs, which
        # link a GoogleTest built for that machine only.
        if archs:
            named = sorted(link[i + 1] for i in range(len(link) - 1) if link[i] == "-arch")
            allowed = [sorted(archs)]
            if rule.startswith("CXX_EXECUTABLE_LINKER__"):
                allowed.append([host_processor])
            if named not in allowed:
                fault(f"{output}: its link line names the slices {named}, expected {' or '.join(map(str, allowed))}")

        # The tools and the tests use std::filesystem, which macOS has from
        # 10.15 on: a program may not be held to an older deployment target.
        if rule.startswith("CXX_EXECUTABLE_LINKER__"):
            for a in link:
                match = re.fullmatch(r"-mmacosx-version-min=([0-9]+)\.([0-9]+).*", a)
                if match and (int(match.group(1)), int(match.group(2))) < (10, 15):
                    fault(f"{output}: a program built for macOS {a.split('=')[1]}, before std::filesystem")

        is_shim = any(i.endswith("entry/entry.cpp.o") for i in explicit_inputs(build, output))
        is_bundle = rule.startswith("CXX_MODULE_LIBRARY_LINKER__") and ".vst/Contents/" in output
        if is_shim:
            shims.append(os.path.join(build, output))
            ld = linker_arguments(link)
            if "-bundle" not in link:
                fault(f"{output}: not linked with -bundle")
            for flag in (["-dead_strip"], ["-undefined", "error"]):
                if not sequence_in(ld, flag):
                    fault(f"{output}: its link line lacks {' '.join(flag)}")
            if not sequence_in(link, ["-framework", "CoreFoundation"]):
                fault(f"{output}: not linked with -framework CoreFoundation")
            # The platform library: on Apple our own code beside CoreFoundation,
            # every object of it from platform/apple/ or platform/posix/.
            platform = [a for a in link if a.endswith("libvariant_shim_platform.a")]
            if len(platform) != 1:
                fault(f"{output}: links {platform}, not the one platform library")
            else:
                objects = explicit_inputs(build, os.path.relpath(os.path.join(build, platform[0]), build))
                sources = [o for o in objects if re.search(r"platform/.+\.cpp\.o$", o)]
                if not sources or any(not re.search(r"platform/(apple|posix)/[^/]+\.cpp\.o$", o) for o in sources):
                    fault(f"{output}: its platform library is built from {objects}, not only from platform/apple/ and platform/posix/")
                # What goes into the shim is built for the shim's macOS.
                for o in sources:
                    compile_line = shlex.split(ninja(build, "-t", "commands", o).splitlines()[-1])
                    if args.min and f"-mmacosx-version-min={args.min}" not in compile_line:
                        fault(f"{o}: compiled without -mmacosx-version-min={args.min}, unlike the shim it goes into")
                    check_deployment_target_stands(o, compile_line, args.min)
            if args.min and f"-mmacosx-version-min={args.min}" not in link:
                fault(f"{output}: its link line lacks -mmacosx-version-min={args.min}")
            check_deployment_target_stands(output, link, args.min)
            lists = [ld[i + 1] for i in range(len(ld) - 1) if ld[i] == "-exported_symbols_list"]
            if len(lists) != 1:
                fault(f"{output}: {len(lists)} exported-symbols lists on its link line")
            else:
                listed = open(lists[0]).read().split()
                if listed != ["_" + n for n in names]:
                    fault(f"{output}: its exported-symbols list holds {listed}, expected the export list's "
                          f"{len(names)} names with a leading underscore")
        if is_bundle and not is_shim:
            check_main_export_step(output, steps, archs)
        if is_bundle or is_shim:
            check_bundle(build, output, steps, identifier_compiled_into(build, output) if is_shim else None)
            if args.installs:
                bundle = re.sub(r"/Contents/MacOS/[^/]+$", "", os.path.join(build, output))
                rule = (f'file(INSTALL DESTINATION "{args.installs}" TYPE DIRECTORY FILES "{bundle}"')
                if rule not in install_rules:
                    fault(f"{output}: its bundle is not installed as a whole folder into {args.installs}")
            if is_shim and identifier_compiled_into(build, output) is None:
                fault(f"{output}: no generated kShimBundleIdentifier among its objects")

    if len(shims) < args.shims:
        fault(f"{len(shims)} shims in the build, expected at least {args.shims}")
    for path in args.expect:
        if os.path.join(build, path) not in shims and path not in shims:
            fault(f"no shim is linked to {path}")
    if args.contract:
        check_contract_suite(build, [output for output, _ in outputs])
        check_binary_check_slices(build, archs)
    print(f"{build}: {len(outputs)} link steps, {len(shims)} shims checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
