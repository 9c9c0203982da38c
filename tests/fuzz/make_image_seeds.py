#!/usr/bin/env python3
"""Writes the seeds of the image_file fuzz target: small images of every
format read through a library, made by the real tools (qemu-img, affconvert)
from one 64 KiB raw image with a PC partition table, and written as the
target reads its input (runs of bytes over zeros, see fuzz_image_file.cpp).

    tests/fuzz/make_image_seeds.py tests/fuzz/corpus/image_file
"""
import os
import struct
import subprocess
import sys
import tempfile

MAKE = [
    ("qcow2", "qemu-img convert -O qcow2 -o cluster_size=512 raw.img out"),
    ("qcow2-v2-compressed", "qemu-img convert -c -O qcow2 -o cluster_size=512,compat=0.10 raw.img out"),
    ("qcow2-backing", "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 out"),
    ("qcow2-luks", "qemu-img convert -O qcow2 --object secret,id=s0,data=pw "
                   "-o encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10 raw.img out"),
    ("qcow1", "qemu-img convert -O qcow raw.img out"),
    ("vmdk-sparse", "qemu-img convert -O vmdk raw.img out"),
    ("vmdk-stream", "qemu-img convert -O vmdk -o subformat=streamOptimized raw.img out"),
    ("vmdk-flat-descriptor", "qemu-img convert -O vmdk -o subformat=monolithicFlat raw.img out.vmdk && mv out.vmdk out"),
    ("vmdk-child", "qemu-img create -q -f vmdk -b base.vmdk -F vmdk out"),
    ("vhd-dynamic", "qemu-img convert -O vpc -o subformat=dynamic,force_size=on raw.img out"),
    ("vhd-fixed", "qemu-img convert -O vpc -o subformat=fixed,force_size=on raw.img out"),
    ("vhdx-dynamic", "qemu-img convert -O vhdx -o block_size=1M,log_size=1M raw.img out"),
    ("vhdx-fixed", "qemu-img convert -O vhdx -o subformat=fixed,block_size=1M,log_size=1M raw.img out"),
    ("aff", "cp raw.img a.raw && affconvert -q -s4k a.raw && mv a.aff out"),
    ("aff-uncompressed", "cp raw.img a.raw && affconvert -q -x -s16k a.raw && mv a.aff out"),
]


def runs(data):
    """The input records of data: its nonzero 512-byte blocks, in runs."""
    out = bytearray()
    block = 0
    blocks = (len(data) + 511) // 512
    last_end = 0
    while block < blocks:
        if not any(data[block * 512:(block + 1) * 512]):
            block += 1
            continue
        first = block
        while block < blocks and block - first < 127 and any(data[block * 512:(block + 1) * 512]):
            block += 1
        chunk = data[first * 512:block * 512]
        out += struct.pack("<IH", first, len(chunk)) + chunk
        last_end = first * 512 + len(chunk)
    if last_end < len(data):
        # The file's length: an empty run at its last sector, and the bytes of it.
        tail = data[(len(data) - 1) // 512 * 512:]
        out += struct.pack("<IH", (len(data) - 1) // 512, len(tail)) + tail
    return bytes(out)


def main():
    target = os.path.abspath(sys.argv[1])
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        raw = bytearray(64 * 1024)
        for lba in range(1, 128):
            text = str(lba).encode()
            raw[lba * 512:lba * 512 + len(text)] = text
        with open(os.path.join(work, "raw.img"), "wb") as f:
            f.write(raw)
        subprocess.run("printf 'label: dos\\n16,100,83\\n' | sfdisk raw.img >/dev/null", shell=True,
                       cwd=work, check=True)
        subprocess.run("qemu-img convert -O qcow2 raw.img base.qcow2 && qemu-img convert -O vmdk raw.img base.vmdk",
                       shell=True, cwd=work, check=True)
        for name, command in MAKE:
            subprocess.run(command, shell=True, cwd=work, check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(work, "out"), "rb") as f:
                data = f.read()
            os.remove(os.path.join(work, "out"))
            with open(os.path.join(target, "seed-" + name), "wb") as f:
                f.write(runs(data))


if __name__ == "__main__":
    main()
