#!/usr/bin/python3
"""Golden outputs: a fixed set of runs of the eight programs and the demo.

    golden.py record BIN_DIR SIMDRIVE_LIB   writes tests/golden/expected/
    golden.py check  BIN_DIR SIMDRIVE_LIB   runs the same set and compares

Every run's command, exit status, standard output and error, each file it
leaves (run log, report, map, record) and the SHA-256 of each image it names
are written to one text file per run. What differs from one run to the next
or from one build to another is masked first (see mask()); everything else
must stay byte for byte. A change that is meant to change an output is
recorded again with "record" and the diff committed with it.
"""
import difflib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SECTOR = 512

# ---------------------------------------------------------------- masking

DATE = r"[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"           # __DATE__
TIME = r"[0-9]{2}:[0-9]{2}:[0-9]{2}"                    # __TIME__
CLOCK = r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] " + TIME + r" [0-9]{4}"  # ctime
ISO = r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)?(?:Z|[+-][0-9]{2}:?[0-9]{2})?"
RULES = [
    # Build stamps of the programs and the library: the build's, not the code's.
    (re.compile(r"compiled at " + TIME + " on " + DATE), "compiled at <TIME> on <DATE>"),
    (re.compile(r"compiled on " + DATE + " at " + TIME + " using gcc Version .*"),
     "compiled on <DATE> at <TIME> using gcc Version <VERSION>"),
    (re.compile(r"support lib compiled " + DATE + " at " + TIME), "support lib compiled <DATE> at <TIME>"),
    # The run's clock.
    (re.compile(r"run start " + CLOCK), "run start <CLOCK>"),
    (re.compile(r"run finish " + CLOCK), "run finish <CLOCK>"),
    (re.compile(r"elapsed time [0-9]+:[0-9]+:[0-9]+"), "elapsed time <ELAPSED>"),
    (re.compile(r"[0-9]+:[0-9]{2}:[0-9]{2} remains on " + CLOCK), "<REMAINS> remains on <CLOCK>"),
    (re.compile(r"Date: " + CLOCK), "Date: <CLOCK>"),
    # Calendar times in the report and the map (run start and finish).
    (re.compile(ISO), "<ISOTIME>"),
    (re.compile(r"\b" + CLOCK), "<CLOCK>"),
    # The report's build stamp and its whole seconds of run time.
    (re.compile(r'"build":"' + DATE + " " + TIME + '"'), '"build":"<DATE> <TIME>"'),
    (re.compile(r'"elapsed_seconds":[0-9.]+'), '"elapsed_seconds":<ELAPSED>'),
]


def mask(text, work):
    text = text.replace(work, "<WORK>")
    out = []
    for line in text.split("\n"):
        for pattern, replacement in RULES:
            line = pattern.sub(replacement, line)
        out.append(line)
    return "\n".join(out)

# ---------------------------------------------------------------- images


def sector_pattern(lba):
    """A sector that tells its own number and is no fill of any byte."""
    head = lba.to_bytes(8, "little")
    body = bytes(((lba * 7 + i * 13) & 0xFF) for i in range(SECTOR - 8))
    return head + body


def patterned(count, first=0):
    return b"".join(sector_pattern(first + i) for i in range(count))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def change(data, lba, offset, value):
    b = bytearray(data)
    b[lba * SECTOR + offset] = value
    return bytes(b)


def tool(*args, stdin=None):
    subprocess.run(args, input=stdin, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


PC_TABLE = """label: dos
label-id: 0x0badcafe
unit: sectors

{name}1 : start=63, size=1000, type=83, bootable
{name}2 : start=1063, size=1500, type=7
{name}3 : start=2563, size=1400, type=5
{name}5 : start=2626, size=600, type=83
{name}6 : start=3289, size=674, type=82
"""

GPT_ARGS = [
    "-U", "6a7b8c9d-1111-4222-8333-444455556666",
    "-n", "1:2048:3071", "-t", "1:8300", "-c", "1:alpha", "-u", "1:0f1e2d3c-aaaa-4bbb-8ccc-dddd00000001",
    "-n", "2:3072:3999", "-t", "2:0700", "-c", "2:beta", "-u", "2:0f1e2d3c-aaaa-4bbb-8ccc-dddd00000002",
]


def pc_image(path, count):
    write(path, patterned(count))
    tool("sfdisk", "--quiet", "--wipe", "never", "--no-reread", "--no-tell-kernel", path,
         stdin=PC_TABLE.format(name=path).encode())


def gpt_image(path, count):
    write(path, patterned(count))
    tool("sgdisk", "-o", *GPT_ARGS, path)


def build_images(work):
    """The drives of every run, the same bytes each time (EWF headers aside)."""
    os.makedirs(os.path.join(work, "disk"))
    os.makedirs(os.path.join(work, "ewf"))
    os.makedirs(os.path.join(work, "split"))
    src = os.path.join(work, "src.img")
    pc_image(src, 4096)
    data = open(src, "rb").read()
    write(os.path.join(work, "same.img"), data)
    # Three sectors of partition 1 and one of partition 2 differ.
    diff = change(change(change(data, 100, 0, 0xAA), 101, 17, 0x55), 500, 511, 0x01)
    diff = change(diff, 1500, 40, 0x99)
    write(os.path.join(work, "diff.img"), diff)
    # A checksum list of the source, for drivehash -check.
    os.makedirs(os.path.join(work, "lists"))
    write(os.path.join(work, "lists", "src.sha256"),
          ("%s  src.img\n" % hashlib.sha256(data).hexdigest()).encode())
    write(os.path.join(work, "short.img"), data[:3000 * SECTOR])
    # Past the source's end: fill of F6, zeros, fill of 33, data.
    excess = bytes([0xF6]) * (300 * SECTOR) + bytes(100 * SECTOR) + bytes([0x33]) * (50 * SECTOR)
    write(os.path.join(work, "longer.img"), data + excess + patterned(62, 5000) + b"tail")
    # A split raw set of three pieces.
    piece = 1500 * SECTOR
    for i in range(3):
        write(os.path.join(work, "split", "src.%03d" % (i + 1)), data[i * piece:(i + 1) * piece])
    # EWF sets: whole, and one whose chunk holding sector 1000 is damaged.
    tool("ewfacquire", "-u", "-q", "-t", os.path.join(work, "ewf", "src"), "-f", "encase6",
         "-c", "none", "-b", "64", "-S", "1MiB", "-d", "sha1", "-C", "case-g", "-D", "golden set",
         "-E", "ev-1", "-e", "examiner-g", "-N", "notes", "-m", "fixed", "-M", "physical", src)
    os.makedirs(os.path.join(work, "ewfbad"))
    for name in sorted(os.listdir(os.path.join(work, "ewf"))):
        shutil.copy(os.path.join(work, "ewf", name), os.path.join(work, "ewfbad", name))
    for name in sorted(os.listdir(os.path.join(work, "ewfbad"))):
        seg = os.path.join(work, "ewfbad", name)
        raw = bytearray(open(seg, "rb").read())
        at = raw.find(sector_pattern(1000))
        if at >= 0:
            raw[at + 100] ^= 0xFF
            write(seg, bytes(raw))
            break
    else:
        raise SystemExit("golden: sector 1000 not found in the EWF set")
    # GPT drives: one, and a copy whose partition 1 differs in one sector.
    gpt = os.path.join(work, "gpt.img")
    gpt_image(gpt, 4096)
    g = open(gpt, "rb").read()
    write(os.path.join(work, "gptdiff.img"), change(g, 2100, 5, 0xEE))
    # A hybrid PC table beside the GPT; a lost primary header; no valid header at all.
    hybrid = os.path.join(work, "gpthybrid.img")
    write(hybrid, g)
    tool("sgdisk", "-h", "1", hybrid)
    lost = bytearray(g)
    lost[SECTOR:2 * SECTOR] = bytes(SECTOR)
    write(os.path.join(work, "gptbackup.img"), bytes(lost))
    lost[-SECTOR:] = bytes(SECTOR)
    write(os.path.join(work, "gptbroken.img"), bytes(lost))
    # Simulated drives: SCSI copies of the source, one with read errors, an IDE drive.
    for name, content in (("sda", data), ("sdb", diff), ("sdc", data), ("hda", data), ("sdd", data),
                          ("sde", data)):
        write(os.path.join(work, "disk", name), content)
    sim = os.path.join(work, ".simdrive")
    os.makedirs(sim)
    config = ""
    # name, model, serial, read errors, write errors, write-protected
    drives = [("sda", "SIM SOURCE", "SRC0001", "", "", 0), ("sdb", "SIM COPY", "DST0001", "", "", 0),
              ("sdc", "SIM DAMAGED", "BAD0001", "700 701 3300", "", 0),
              ("hda", "SIM IDE", "IDE0001", "", "", 0),
              ("sdd", "SIM NO WRITE", "WRT0001", "", "100", 0), ("sde", "SIM LOCKED", "RO0001", "", "", 1)]
    for i, (name, model, serial, errors, write_errors, read_only) in enumerate(drives):
        config += ("drive %s/disk/%s\nstats %s/stats%d\nheads 16\nsectors 63\ncylinders 0\n"
                   "size_sectors -1\nmodel %s\nserial %s\nread_errors %s\nwrite_errors %s\n"
                   "read_only %d\nvendor SIMVENDR\n"
                   % (work, name, sim, i, model, serial, errors, write_errors, read_only))
    write(os.path.join(sim, "config"), config.encode())

# ---------------------------------------------------------------- the runs

CASE = ["case-g", "host-g", "operator"]
OUT = ["-report", "r.json", "-map", "m.svg"]


def compare(name, program, src, sfill, dst, dfill, *extra, stdin=""):
    return (name, program, CASE + [src, sfill, dst, dfill, "-new_log", "-comment", name] + list(extra),
            stdin, [src, dst])


def edit(name, drive, *extra, stdin="", scratch=None):
    return (name, "blockedit", CASE + [drive] + list(extra) + ["-new_log"], stdin, [drive], scratch)


RUNS = [
    # drivediff: identical, differing, short and longer copies; image sets; drives.
    compare("drivediff-identical", "drivediff", "src.img", "00", "same.img", "00", "-image",
            "-hash", "md5,sha256", *OUT, "-verdict_status"),
    compare("drivediff-differs", "drivediff", "src.img", "00", "diff.img", "00", "-image", *OUT,
            "-verdict_status"),
    compare("drivediff-short", "drivediff", "src.img", "00", "short.img", "00", "-image", "-hash", "sha1",
            *OUT),
    compare("drivediff-longer", "drivediff", "src.img", "00", "longer.img", "F6", "-image", "-hash",
            "md5", *OUT, "-verdict_status"),
    compare("drivediff-split", "drivediff", "src.img", "00", "split/src.001", "00", "-image", "-hash",
            "md5", "-report", "r.json"),
    compare("drivediff-ewf", "drivediff", "src.img", "00", "ewf/src.E01", "00", "-image", "-hash",
            "md5,sha1", *OUT),
    compare("drivediff-ewf-damaged", "drivediff", "src.img", "00", "ewfbad/src.E01", "00", "-image",
            "-hash", "md5", *OUT, "-verdict_status"),
    compare("drivediff-read-errors", "drivediff", "disk/sda", "00", "disk/sdc", "00", "-hash", "sha256",
            *OUT, "-verdict_status"),
    compare("drivediff-ide", "drivediff", "disk/hda", "00", "disk/sdb", "00"),
    compare("drivediff-debug", "drivediff", "src.img", "00", "diff.img", "00", "-image", "-debug"),
    compare("drivediff-no-image", "drivediff", "src.img", "00", "same.img", "00"),
    compare("drivediff-bad-hash", "drivediff", "src.img", "00", "same.img", "00", "-image", "-hash", "sha3"),
    ("drivediff-usage", "drivediff", ["-h"], "", []),
    # The options every compare program shares, and their refusals.
    ("drivediff-comment-asked", "drivediff", CASE + ["src.img", "00", "same.img", "00", "-image", "-new_log",
                                                     "-log_name", "my.log"], "typed comment\n",
     ["src.img", "same.img"]),
    ("drivediff-too-few", "drivediff", CASE + ["src.img", "00"], "", []),
    compare("drivediff-report-is-drive", "drivediff", "src.img", "00", "same.img", "00", "-image",
            "-report", "same.img", "-verdict_status"),
    compare("drivediff-report-unwritable", "drivediff", "src.img", "00", "same.img", "00", "-image",
            "-report", "nodir/r.json", "-map", "nodir/m.svg"),
    compare("regiondiff-unknown-option", "regiondiff", "src.img", "00", "same.img", "00", "-image",
            "-bogus"),
    ("blockdiff-too-few", "blockdiff", CASE + ["src.img", "s", "diff.img"], "", []),
    # slicediff: by number, with the boot track, chosen at the prompt, GPT, read errors.
    compare("slicediff-select", "slicediff", "src.img", "00", "diff.img", "00", "-image", "-select", "1",
            "1", "-hash", "sha256", *OUT, "-verdict_status"),
    compare("slicediff-boot", "slicediff", "src.img", "00", "diff.img", "00", "-image", "-select", "2",
            "2", "-boot", "-report", "r.json"),
    compare("slicediff-prompt", "slicediff", "src.img", "00", "longer.img", "00", "-image", stdin="4\n6\n"),
    compare("slicediff-gpt", "slicediff", "gpt.img", "00", "gptdiff.img", "00", "-image", "-select", "1",
            "1", *OUT),
    compare("slicediff-read-errors", "slicediff", "disk/sda", "00", "disk/sdc", "00", "-select", "1", "1",
            *OUT, "-verdict_status"),
    ("slicediff-usage", "slicediff", ["-h"], "", []),
    # regiondiff: default pairing, layout, auto pairing, the dialog, GPT, sets, read errors.
    compare("regiondiff-differs", "regiondiff", "src.img", "00", "diff.img", "00", "-image", "-hash",
            "md5", *OUT, "-verdict_status"),
    compare("regiondiff-layout", "regiondiff", "src.img", "00", "longer.img", "F6", "-image", "-layout",
            "-report", "r.json"),
    compare("regiondiff-pair-auto", "regiondiff", "src.img", "00", "longer.img", "F6", "-image", "-pair",
            "auto", *OUT),
    compare("regiondiff-assign", "regiondiff", "src.img", "00", "longer.img", "F6", "-image", "-assign",
            *OUT, stdin="n\n0\n1\n2\n3\n4\n7\n6\n5\n8\n"),
    compare("regiondiff-short", "regiondiff", "src.img", "00", "short.img", "00", "-image", "-report",
            "r.json", "-verdict_status"),
    compare("regiondiff-gpt", "regiondiff", "gpt.img", "00", "gptdiff.img", "00", "-image", "-hash",
            "sha1", *OUT),
    compare("regiondiff-gpt-hybrid", "regiondiff", "gpthybrid.img", "00", "gpt.img", "00", "-image",
            "-layout"),
    compare("regiondiff-gpt-backup", "regiondiff", "gptbackup.img", "00", "gptbroken.img", "00",
            "-image", *OUT),
    compare("slicediff-gpt-hybrid", "slicediff", "gpthybrid.img", "00", "gptbackup.img", "00", "-image",
            "-select", "2", "2", "-report", "r.json"),
    compare("slicediff-gpt-prompt", "slicediff", "gptbroken.img", "00", "gpt.img", "00", "-image",
            stdin="1\n1\n"),
    compare("regiondiff-ewf", "regiondiff", "split/src.001", "00", "ewf/src.E01", "00", "-image", "-hash",
            "md5", "-report", "r.json"),
    compare("regiondiff-read-errors", "regiondiff", "disk/sda", "00", "disk/sdc", "00", *OUT,
            "-verdict_status"),
    ("regiondiff-usage", "regiondiff", ["-h"], "", []),
    # blockdiff: one pair, the dialog, fills, drives.
    ("blockdiff-sector", "blockdiff", CASE + ["src.img", "s", "diff.img", "d", "-sector", "100", "100",
                                              "-image", "-new_log", "-comment", "one pair", *OUT,
                                              "-verdict_status"], "", ["src.img", "diff.img"]),
    ("blockdiff-dialog", "blockdiff", CASE + ["src.img", "s", "longer.img", "d", "-image", "-new_log",
                                              "-comment", "pairs"],
     "100 0 100 0\n4000 0 4100 0\nx 1 2 3\n4100 0 4410 0\n1 2\n", ["src.img", "longer.img"]),
    ("blockdiff-drives", "blockdiff", CASE + ["disk/hda", "s", "disk/sdc", "d", "-sector", "700", "700",
                                              "-new_log", "-comment", "read error", "-report", "r.json"],
     "", ["disk/hda", "disk/sdc"]),
    ("blockdiff-usage", "blockdiff", ["-h"], "", []),
    # blockedit: each operation, on an image and on drives, and refusals.
    edit("blockedit-read", "src.img", "-image", "-read", "100", "0", "32", "-comment", "look"),
    edit("blockedit-read-chs", "disk/hda", "-read", "0/1/38", "24", "16", "-comment", "chs"),
    edit("blockedit-read-error", "disk/sdc", "-read", "700", "0", "16", "-comment", "bad"),
    edit("blockedit-write", "scratch.img", "-image", "-write", "0/1/38", "26", "1FF", "-comment", "one byte",
         scratch="src.img"),
    edit("blockedit-zero", "scratch.img", "-image", "-zero", "100", "-comment", "clear", scratch="src.img"),
    edit("blockedit-fill", "scratch.img", "-image", "-fill", "100", "100", "0", "F6", "-comment", "mark",
         scratch="src.img"),
    edit("blockedit-fill-drive", "disk/hda", "-fill", "200", "200", "0", "E5", "-comment", "mark",
         scratch="src.img"),
    edit("blockedit-write-error", "disk/sdd", "-write", "100", "3", "41", "-comment", "fails",
         scratch="src.img"),
    edit("blockedit-read-only", "disk/sde", "-zero", "100", "-comment", "refused", scratch="src.img"),
    edit("blockedit-exam", "src.img", "-image", "-exam",
         stdin="browse\n100 0 16\n0/1/38 24 4\nzz 1 1\n5 600 0\n"),
    edit("blockedit-bad-address", "scratch.img", "-image", "-zero", "0x10", "-comment", "no",
         scratch="src.img"),
    ("blockedit-usage", "blockedit", ["-h"], "", []),
    # corrupt: a change, one past the end, a value refused.
    ("corrupt-change", "corrupt",
     CASE + ["scratch.img", "446", "00", "-comment", "clear the active flag", "-new_log"],
     "", ["scratch.img"], "src.img"),
    ("corrupt-past-end", "corrupt", CASE + ["scratch.img", "99999999", "41", "-comment", "no", "-new_log"],
     "", ["scratch.img"], "src.img"),
    ("corrupt-bad-value", "corrupt", CASE + ["scratch.img", "446", "123", "-comment", "no"],
     "", ["scratch.img"], "src.img"),
    ("corrupt-comment-asked", "corrupt", CASE + ["scratch.img", "0", "7", "-new_log"],
     "asked comment\n", ["scratch.img"], "src.img"),
    # drivehash: a drive hashed whole and in windows, and checked against a list.
    ("drivehash-whole", "drivehash", CASE + ["src.img", "-image", "-hash", "md5,sha256", "-new_log",
                                             "-comment", "whole", "-report", "r.json"], "", ["src.img"]),
    ("drivehash-windows", "drivehash", CASE + ["diff.img", "-image", "-hash", "sha1", "-hash_window", "256K",
                                               "-hash_log", "h.log", "-new_log", "-comment", "windows"],
     "", ["diff.img"]),
    ("drivehash-check-identical", "drivehash", CASE + ["same.img", "-image", "-check", "lists/src.sha256",
                                                       "-new_log", "-comment", "check", "-verdict_status"],
     "", ["same.img"]),
    ("drivehash-check-differs", "drivehash", CASE + ["diff.img", "-image", "-check", "lists/src.sha256",
                                                     "-new_log", "-comment", "check", "-verdict_status"],
     "", ["diff.img"]),
    ("drivehash-usage", "drivehash", ["-h"], "", []),
    # The record writers.
    ("benchnote", "benchnote", ["WD 40GB", "host-3", "jane", "Linux 2.4"], "", []),
    ("benchnote-usage", "benchnote", ["WD 40GB", "host-3"], "", []),
    ("trialnote", "trialnote", ["case-12", "host-3", "jane", "/dev/hda", "/dev/hdc"], "", []),
    ("trialnote-media", "trialnote", ["case-12", "host-3", "jane", "/dev/hda", "/dev/hdc", "usb"], "", []),
    ("trialnote-usage", "trialnote", ["case-12"], "", []),
]


def sha256(path):
    # ewfacquire puts the time of the acquisition into the set's header.
    if path.endswith(".E01"):
        return "<EWF set: its header holds the time it was made>"
    if not os.path.isfile(path):
        return "missing"
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def environment(simdrive, work):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LD_PRELOAD", "SIMDRIVE", "ASAN", "UBSAN", "TSAN", "LC_", "TZ", "LANG"))}
    env.update(LD_PRELOAD=simdrive, SIMDRIVE_CONFIG=os.path.join(work, ".simdrive", "config"),
               ASAN_OPTIONS="verify_asan_link_order=0:abort_on_error=0:detect_leaks=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1", TZ="UTC", LC_ALL="C")
    return env


def listing(work):
    found = set()
    for root, dirs, files in os.walk(work):
        dirs[:] = [d for d in dirs if d != ".simdrive"]
        for f in files:
            found.add(os.path.relpath(os.path.join(root, f), work))
    return found


def quote(arg):
    return arg if re.fullmatch(r"[A-Za-z0-9_./:,=+-]+", arg) else "'" + arg.replace("'", "'\\''") + "'"


def run_one(case, bin_dir, env, work):
    name, program, args, stdin, images = case[:5]
    scratch = case[5] if len(case) > 5 else None
    if scratch:
        for image in images:
            shutil.copyfile(os.path.join(work, scratch), os.path.join(work, image))
    before = listing(work)
    text = ["$ " + " ".join([program] + [quote(a) for a in args])]
    if stdin:
        text.append("--- stdin\n" + stdin.rstrip("\n"))
    for image in images:
        text.append("before %s %s" % (image, sha256(os.path.join(work, image))))
    # argv[0] is the bare name, as an operator types it.
    try:
        p = subprocess.run([program] + args, executable=os.path.join(bin_dir, program),
                           cwd=work, env=env, input=stdin.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired as e:  # a hung run is a difference, not a stop
        p = subprocess.CompletedProcess(e.cmd, "timed out after 120 s", e.stdout or b"", e.stderr or b"")
    text.append("status %s" % p.returncode)
    for image in images:
        text.append("after %s %s" % (image, sha256(os.path.join(work, image))))
    text.append("--- stdout\n" + p.stdout.decode("utf-8", "backslashreplace"))
    text.append("--- stderr\n" + p.stderr.decode("utf-8", "backslashreplace"))
    for made in sorted(listing(work) - before):
        path = os.path.join(work, made)
        with open(path, "rb") as f:
            text.append("--- file %s\n%s" % (made, f.read().decode("utf-8", "backslashreplace")))
        os.remove(path)
    if scratch:  # the next run finds the drive as it was
        for image in images:
            shutil.copyfile(os.path.join(work, scratch), os.path.join(work, image))
    return mask("\n".join(text), work)


def run_demo(bin_dir, work):
    demo = os.path.join(work, "demo")
    env = dict(os.environ, DEMO_BIN=bin_dir, DEMO_DIR=demo, TZ="UTC", LC_ALL="C",
               ASAN_OPTIONS="detect_leaks=1")
    for k in ("LD_PRELOAD", "SIMDRIVE_CONFIG"):
        env.pop(k, None)
    p = subprocess.run(["bash", os.path.join(SOURCE_DIR, "demo.sh")], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300)
    text = ["$ ./demo.sh", "status %d" % p.returncode,
            "--- stdout\n" + p.stdout.decode("utf-8", "backslashreplace"),
            "--- stderr\n" + p.stderr.decode("utf-8", "backslashreplace")]
    for made in sorted(os.listdir(demo)):
        path = os.path.join(demo, made)
        if made.endswith(".img"):
            text.append("--- image %s %s" % (made, sha256(path)))
        else:
            with open(path, "rb") as f:
                text.append("--- file %s\n%s" % (made, f.read().decode("utf-8", "backslashreplace")))
    # The demo names its programs by their path: the build's, not the code's.
    text = "\n".join(text).replace(bin_dir + "/", "<BIN>/")
    return mask(text, demo).replace(SOURCE_DIR + "/", "<SOURCE>/")


def outputs(bin_dir, simdrive):
    work = tempfile.mkdtemp(prefix="golden.", dir="/tmp")
    try:
        build_images(work)
        env = environment(simdrive, work)
        got = {}
        for case in RUNS:
            got[case[0] + ".txt"] = run_one(case, bin_dir, env, work)
        got["demo.txt"] = run_demo(bin_dir, work)
        return got
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("record", "check"):
        sys.stderr.write("usage: golden.py record|check BIN_DIR SIMDRIVE_LIB\n")
        return 2
    mode, bin_dir, simdrive = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    missing = [t for t in ("sfdisk", "sgdisk", "ewfacquire") if not shutil.which(t)]
    if missing:
        print("golden: skipped, the images need %s (fdisk, gdisk, ewf-tools)" % ", ".join(missing))
        return 77
    got = outputs(bin_dir, simdrive)
    if mode == "record":
        if os.path.isdir(EXPECTED):
            shutil.rmtree(EXPECTED)
        os.makedirs(EXPECTED)
        for name, text in got.items():
            with open(os.path.join(EXPECTED, name), "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(text)
        print("golden: recorded %d files in %s" % (len(got), EXPECTED))
        return 0
    expected = sorted(os.listdir(EXPECTED)) if os.path.isdir(EXPECTED) else []
    failed = 0
    for name in sorted(set(expected) | set(got)):
        if name not in got:
            print("golden: %s is expected but no run wrote it" % name)
            failed += 1
            continue
        if name not in expected:
            print("golden: %s has no expected file (record it)" % name)
            failed += 1
            continue
        with open(os.path.join(EXPECTED, name), encoding="utf-8", errors="surrogateescape") as f:
            want = f.read()
        if want != got[name]:
            failed += 1
            if failed > 5:  # the first ones show what changed; name the rest
                print("golden: %s differs too" % name)
                continue
            diff = list(difflib.unified_diff(want.splitlines(), got[name].splitlines(),
                                             "expected/" + name, "got/" + name, lineterm="", n=2))
            print("\n".join(diff[:40]))
            if len(diff) > 40:
                print("... %d more diff lines" % (len(diff) - 40))
    if failed:
        print("golden: %d of %d files differ" % (failed, len(got)))
        return 1
    print("golden: %d files match" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
