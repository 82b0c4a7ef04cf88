#!/usr/bin/env python3
"""What the tools' carved files are worth against a card's ground truth.

    bench/cards/score.py carved TOOL TRUTH OUT.json DIR... [--log CARVER.log]
        lists one run's carved files: where each starts on the card (PhotoRec's names
        f<sector>.*, the carver's list on its standard output), its size, and the SHA-256 of
        those whose size is a placed file's; kept in OUT.json, the carved files may go.
    bench/cards/score.py report TRUTH TIMES.tsv CARVER.json PHOTOREC.json [--missed]
        the table of one card: per type the intact placed files and how many each tool
        gets byte-exact, the fragmented ones got whole, files carved, bytes written, median
        seconds and time over reading the card (TIMES.tsv: round, tool, seconds, read
        seconds); then the files PhotoRec gets exact and the carver does not, by class;
        with --missed, each of them.
"""
import hashlib
import json
import os
import re
import statistics
import sys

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
    """The carver's list: file name -> first sector (its lines: number, name, size, details,
    type, first sector, bytes, ending)."""
    starts = {}
    with open(log, errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 8 and fields[0].isdigit() and fields[5].isdigit():
                starts[fields[1]] = int(fields[5])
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
                    start = int(match.group(1)) if match else None
                else:
                    start = starts.get(name)
                sha = None
                if size in sizes:
                    with open(path, "rb") as f:
                        sha = hashlib.file_digest(f, "sha256").hexdigest()
                files.append([start, size, sha])
    with open(out, "w") as f:
        json.dump({"files": len(files), "bytes": total, "carved": files}, f)


def exact_rows(rows, result):
    """The placed files a run got byte-exact: each carved file names at most one of them,
    the one that starts where it starts if several are equal."""
    by_sha = {}
    for i, r in enumerate(rows):
        by_sha.setdefault(r["sha256"], []).append(i)
    got = set()
    for start, _, sha in result["carved"]:
        candidates = [i for i in by_sha.get(sha, []) if i not in got]
        if candidates:
            got.add(next((i for i in candidates if rows[i]["first_sector"] == start), candidates[0]))
    return got


def miss_class(row, carver):
    """Why the carver missed a file, from where its own files start and end."""
    start = row["first_sector"]
    if row["type"] == "mpo" and row["kind"] == "mpo-II":
        return "little-endian MPO cut after its first image"
    if row["type"] == "aiff":
        return "AIFF/AIFC end"
    if any(s is not None and s < start < s + -(-size // SECTOR) for s, size, _ in carver["carved"]):
        return "header inside another carved file's extent"
    if not any(s == start for s, _, _ in carver["carved"]):
        return f"starts no file ({row['kind']})"
    if row["fragmented"] == "1":
        return "fragmented/interrupted file"
    return "started, wrong end"


def median(values):
    return statistics.median(values) if values else float("nan")


def report(truth_path, times_path, carver_path, photorec_path, missed):
    rows = read_truth(truth_path)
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

    states = {}
    for i in intact:
        states[rows[i]["state"]] = states.get(rows[i]["state"], 0) + 1
    fragmented = [i for i in intact if rows[i]["fragmented"] == "1"]
    print(f"{len(rows)} files placed, {len(intact)} of them whole on the card ("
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

    lost = sorted(exact["photorec"] - exact["kelvarion-carve"], key=lambda i: rows[i]["first_sector"])
    gained = exact["kelvarion-carve"] - exact["photorec"]
    classes = {}
    for i in lost:
        classes.setdefault(miss_class(rows[i], results["kelvarion-carve"]), []).append(i)
    print(f"PhotoRec exact, kelvarion-carve not: {len(lost)}; the other way round: {len(gained)}")
    for name, ids in sorted(classes.items(), key=lambda c: -len(c[1])):
        print(f"  {len(ids):>4}  {name}")
    if missed:
        for i in lost:
            r = rows[i]
            print(f"  missed: {r['path']}\t{r['kind']}\t{r['state']}\tsector {r['first_sector']}\t"
                  f"{len(r['spans'])} fragment(s)\t{miss_class(r, results['kelvarion-carve'])}")


def main():
    args = sys.argv[1:]
    if args and args[0] == "carved" and len(args) >= 5:
        log = None
        if "--log" in args:
            at = args.index("--log")
            log = args[at + 1]
            del args[at:at + 2]
        carved(args[1], args[2], args[3], args[4:], log)
    elif args and args[0] == "report" and len(args) in (5, 6):
        report(*args[1:5], missed="--missed" in args[5:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
