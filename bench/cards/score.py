#!/usr/bin/env python3
"""What the tools' carved files are worth against a card's ground truth.

    bench/cards/score.py carved TOOL TRUTH OUT.json DIR... [--log CARVER.log]
        lists one run's carved files: where each starts on the card (PhotoRec's names
        f<sector>.*, the carver's list on its standard output), its size, and the SHA-256 of
        those whose size is a placed file's; kept in OUT.json, the carved files may go.
    bench/cards/score.py report TRUTH TIMES.tsv CARVER.json PHOTOREC.json CARVER TYPES [--missed]
        the table of one card: per type the intact placed files and how many each tool
        gets byte-exact, the fragmented ones got whole, files carved, bytes written, median
        seconds and time over reading the card (TIMES.tsv: round, tool, seconds, read
        seconds); then the intact files the carver misses, by class, and how many of them
        PhotoRec gets exact; with --missed, each of them. The classes come from carving
        each missed file again alone (CARVER --types TYPES on the file between zeros): it
        starts no file, or its end comes out wrong, even alone; else its header lies inside
        a file the carver carved on the card, or it is fragmented.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

SECTOR = 512
COLUMNS = ("path", "bytes", "sha256", "type", "kind", "state", "intact", "fragmented", "first_cluster",
           "first_sector", "fragments", "time", "input")


def read_truth(path):
    rows = []
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                row = dict(zip(COLUMNS, line.rstrip("\n").split("\t")))
                row["bytes"], row["first_sector"] = int(row["bytes"]), int(row["first_sector"])
                row["spans"] = [tuple(map(int, p.split("-"))) for p in row["fragments"].split(",")]
                rows.append(row)
    return rows


def carver_starts(log):
    """The carver's list: file name -> (first sector, type) (its lines: number, name, size,
    details, type, first sector, bytes, ending)."""
    starts = {}
    with open(log, errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 8 and fields[0].isdigit() and fields[5].isdigit():
                starts[fields[1]] = (int(fields[5]), fields[4])
    return starts


def carved(tool, truth_path, out, dirs, log):
    sizes = {r["bytes"] for r in read_truth(truth_path)}
    starts = carver_starts(log) if log else {}
    files, total = [], 0
    for d in dirs:
        for folder, _, names in os.walk(d):
            for name in names:
                if tool == "photorec" and name == "report.xml":
                    continue
                path = os.path.join(folder, name)
                size = os.path.getsize(path)
                total += size
                if tool == "photorec":
                    match = re.match(r"f(\d+)", name)
                    start, kind = int(match.group(1)) if match else None, name.rpartition(".")[2].upper()
                else:
                    start, kind = starts.get(name, (None, None))
                sha = None
                if size in sizes:
                    with open(path, "rb") as f:
                        sha = hashlib.file_digest(f, "sha256").hexdigest()
                files.append([start, size, sha, kind])
    with open(out, "w") as f:
        json.dump({"files": len(files), "bytes": total, "carved": files}, f)


def exact_rows(rows, result):
    """The placed files a run got byte-exact: each carved file names at most one of them,
    the one that starts where it starts if several are equal."""
    by_sha = {}
    for i, r in enumerate(rows):
        by_sha.setdefault(r["sha256"], []).append(i)
    got = set()
    for start, _, sha, _ in result["carved"]:
        candidates = [i for i in by_sha.get(sha, []) if i not in got]
        if candidates:
            got.add(next((i for i in candidates if rows[i]["first_sector"] == start), candidates[0]))
    return got


def alone(row, image, carver, types):
    """How the carver does on the file by itself, between zeros: (starts a file, is exact)."""
    with tempfile.TemporaryDirectory() as tmp:
        lone = os.path.join(tmp, "alone.img")
        with open(image, "rb") as card, open(lone, "wb") as out:
            out.write(bytes(2048 * SECTOR))
            left = row["bytes"]
            for first, last in row["spans"]:
                card.seek(first * SECTOR)
                chunk = card.read(min(left, (last - first + 1) * SECTOR))
                out.write(chunk)
                left -= len(chunk)
            out.write(bytes(2048 * SECTOR))
        log = os.path.join(tmp, "carve.log")
        with open(log, "w") as f:
            subprocess.run([carver, "--types", types, lone, os.path.join(tmp, "out")], stdout=f,
                           stderr=subprocess.STDOUT, check=True)
        name = next((n for n, (start, _) in carver_starts(log).items() if start == 2048), None)
        if name is None:
            return False, False
        with open(os.path.join(tmp, "out", name), "rb") as f:
            return True, hashlib.file_digest(f, "sha256").hexdigest() == row["sha256"]


def outer(sector, carved):
    """The carved file whose extent holds the sector (not at its start), if any."""
    return next(((s, kind) for s, size, _, kind in carved["carved"]
                 if s is not None and s < sector < s + -(-size // SECTOR)), None)


def miss_class(row, carved, lone):
    """Why the carver missed a file: from how it does on the file alone, and from where its
    own files start and end on the card."""
    starts, exact = lone
    if not starts:
        return f"starts no file, even alone ({row['kind']})"
    if not exact:
        return f"ends wrong, even alone ({row['kind']})"
    start = row["first_sector"]
    if outer(start, carved):
        return "header inside another carved file's extent"
    if row["fragmented"] == "1":
        return "fragmented/interrupted file"
    return "whole alone, not on the card"


def median(values):
    return statistics.median(values) if values else float("nan")


def report(truth_path, times_path, carver_path, photorec_path, carver, types, missed):
    rows = read_truth(truth_path)
    image = truth_path.removesuffix(".truth") + ".img"
    intact = [i for i, r in enumerate(rows) if r["intact"] == "1"]
    results = {}
    for tool, path in (("kelvarion-carve", carver_path), ("photorec", photorec_path)):
        with open(path) as f:
            results[tool] = json.load(f)
    exact = {tool: exact_rows(rows, res) & set(intact) for tool, res in results.items()}
    times = {}
    with open(times_path) as f:
        for line in f:
            _, tool, seconds, read = line.split()
            times.setdefault(tool, []).append((float(seconds), float(read)))

    with open(truth_path) as f:
        about = f.readline().removeprefix("# card: ").strip()
    states = {}
    for i in intact:
        states[rows[i]["state"]] = states.get(rows[i]["state"], 0) + 1
    fragmented = [i for i in intact if rows[i]["fragmented"] == "1"]
    print(f"{about}; {len(rows)} files placed, {len(intact)} of them whole on the card ("
          + ", ".join(f"{n} {s}" for s, n in sorted(states.items())) + f"), {len(fragmented)} of those fragmented")
    print(f"{'type':<6} {'placed':>7} {'kelvarion-carve':>16} {'photorec':>9}   (byte-exact files of the intact ones)")
    for kind_type in sorted({rows[i]["type"] for i in intact}):
        ids = {i for i in intact if rows[i]["type"] == kind_type}
        print(f"{kind_type:<6} {len(ids):>7} {len(exact['kelvarion-carve'] & ids):>16} {len(exact['photorec'] & ids):>9}")
    print(f"{'tool':<16} {'carved':>7} {'exact':>6} {'fragmented whole':>17} {'written':>10} {'seconds':>8} {'x read':>7}")
    for tool, res in results.items():
        t = times.get(tool, [])
        print(f"{tool:<16} {res['files']:>7} {len(exact[tool]):>6} "
              f"{len(exact[tool] & set(fragmented)):>10} of {len(fragmented):<4} {res['bytes'] / 2**30:>6.2f} GiB "
              f"{median([s for s, _ in t]):>8.2f} {median([s / r for s, r in t]):>7.2f}")

    missed_ids = sorted(set(intact) - exact["kelvarion-carve"], key=lambda i: rows[i]["first_sector"])
    lost = exact["photorec"] - exact["kelvarion-carve"]
    gained = exact["kelvarion-carve"] - exact["photorec"]
    print(f"PhotoRec exact, kelvarion-carve not: {len(lost)}; the other way round: {len(gained)}")
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        lone = list(pool.map(lambda i: alone(rows[i], image, carver, types), missed_ids))
    classes = {}
    for i, result in zip(missed_ids, lone):
        classes.setdefault(miss_class(rows[i], results["kelvarion-carve"], result), []).append(i)
    print(f"{'intact files kelvarion-carve misses, by class':<56} {'missed':>6} {'PhotoRec exact':>15}")
    for name, ids in sorted(classes.items(), key=lambda c: (-len(set(c[1]) & lost), -len(c[1]), c[0])):
        print(f"  {name:<54} {len(ids):>6} {len(set(ids) & lost):>15}")
    if missed:
        for i, result in zip(missed_ids, lone):
            r = rows[i]
            why = miss_class(r, results["kelvarion-carve"], result)
            if why.startswith("header inside"):
                why += " (%s from sector %d)" % outer(r["first_sector"], results["kelvarion-carve"])[::-1]
            print(f"  missed: {r['path']}\t{r['kind']}\t{r['state']}\tsector {r['first_sector']}\t"
                  f"{len(r['spans'])} fragment(s)\t{why}\tPhotoRec {'exact' if i in lost else '-'}")

def main():
    args = sys.argv[1:]
    if args and args[0] == "carved" and len(args) >= 5:
        log = None
        if "--log" in args:
            at = args.index("--log")
            log = args[at + 1]
            del args[at:at + 2]
        carved(args[1], args[2], args[3], args[4:], log)
    elif args and args[0] == "report" and len(args) in (7, 8):
        report(*args[1:7], missed="--missed" in args[7:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
