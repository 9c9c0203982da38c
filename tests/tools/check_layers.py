#!/usr/bin/env python3
"""Checks that the library's layers point down only.

Two views, both from the built tree and the sources:
  - includes: a file of lib/<layer>/ includes headers of its own layer and of
    the layers below it (as lib/CMakeLists.txt lists them), never drivekit.h;
  - symbols: every function or object a layer's archive uses from the suite
    is defined in its own archive or in one of the layers below it.

usage: check_layers.py <source dir> <archive dir> <prefix>
"""
import os
import re
import subprocess
import sys


def layers_from_cmake(src):
    text = open(os.path.join(src, 'lib', 'CMakeLists.txt')).read()
    order = re.search(r'set\(DRIVEKIT_LAYERS ([^)]*)\)', text).group(1).split()
    below = {}
    for layer in order:
        m = re.search(r'set\(DRIVEKIT_BELOW_%s ([^)]*)\)' % layer, text)
        below[layer] = [b for b in m.group(1).replace('""', '').split()] if m else []
    return order, below


def check_includes(src, order, below):
    faults = []
    for layer in order:
        folder = os.path.join(src, 'lib', layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            for n, line in enumerate(open(path), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                target = m.group(1)
                used = target.split('/')[0] if '/' in target else None
                if used is None:
                    faults.append(f'lib/{layer}/{name}:{n}: includes "{target}", not a layer header')
                elif used != layer and used not in below[layer]:
                    faults.append(f'lib/{layer}/{name}:{n}: {layer} includes {target}, '
                                  f'which is not below it')
    return faults


def symbols(archive, defined):
    out = subprocess.run(['nm', '-C', '--defined-only' if defined else '--undefined-only', archive],
                         capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2) if defined else line.split(None, 1)
        if defined and len(parts) == 3 and parts[1] in 'TDBRVWu':
            names.add(parts[2])
        elif not defined and len(parts) == 2 and parts[0] in 'Uw':
            names.add(parts[1])
    return names


def check_symbols(archives, prefix, order, below):
    defs = {layer: symbols(os.path.join(archives, f'lib{prefix}_{layer}.a'), True) for layer in order}
    owner = {}
    for layer in order:
        for s in defs[layer]:
            owner.setdefault(s, layer)
    faults = []
    for layer in order:
        for s in sorted(symbols(os.path.join(archives, f'lib{prefix}_{layer}.a'), False)):
            o = owner.get(s)
            if o is not None and o != layer and o not in below[layer]:
                faults.append(f'{layer} uses {s} of {o}, which is not below it')
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    src, archives, prefix = sys.argv[1:]
    order, below = layers_from_cmake(src)
    faults = check_includes(src, order, below) + check_symbols(archives, prefix, order, below)
    for f in faults:
        print(f)
    if faults:
        print(f'layers: {len(faults)} arrows point up or sideways')
        return 1
    print('layers: every include and every symbol points down')
    return 0


if __name__ == '__main__':
    sys.exit(main())
