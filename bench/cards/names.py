#!/usr/bin/env python3
"""What the card's folders give the carver's files, against a card's ground truth.

    bench/cards/names.py TRUTH CARVER.json OUTDIR TIMES.tsv

CARVER.json: kelvarion-carve --json of the card, its files in OUTDIR. TIMES.tsv: round, the
seconds of the scan of the card, the seconds of the same card with its partition table and boot
sectors zeroed (no volume found: carving alone). Prints one table row:
  carved exact     carved files (not recovered from entries) equal to a placed file
  named            of them, those with the placed file's name, and with its folder too (a
                   folder whose name is lost, "(folder N)", counts when the rest agrees)
  recovered        files recovered from entries, those equal to a placed file, those that
                   carving alone got no exact copy of, and the fragmented ones among these
  time             median seconds with the card's folders and without, and what they add
"""
import hashlib
import json
import os
import statistics
import sys

from score import read_truth


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_agrees(shown, truth):
    if shown == truth:
        return True
    # "(folder N)/100CANON" for "DCIM/100CANON": the levels after the lost one agree
    shown_levels, truth_levels = shown.split("/"), truth.split("/")
    if not shown_levels or not shown_levels[0].startswith("(folder "):
        return False
    rest = shown_levels[1:]
    return len(rest) < len(truth_levels) and truth_levels[len(truth_levels) - len(rest):] == rest


def main():
    truth_path, doc_path, outdir, times_path = sys.argv[1:5]
    rows = read_truth(truth_path)
    by_sha = {}
    for row in rows:
        by_sha.setdefault(row["sha256"], []).append(row)
    with open(doc_path) as f:
        files = json.load(f)["files"]

    carved_exact = named = named_with_folder = 0
    carved_rows = set()
    recovered = []
    for file in files:
        path = os.path.join(outdir, file["filename"])
        matches = by_sha.get(sha256(path), []) if os.path.exists(path) else []
        if file["ended"] == "card's folder entry":
            recovered.append((file, matches))
            continue
        if not matches:
            continue
        carved_exact += 1
        carved_rows.update(r["path"] for r in matches)
        for row in matches:
            folder, _, name = row["path"].rpartition("/")
            if file["card_name"] == name:
                named += 1
                named_with_folder += folder_agrees(file["card_folder"], folder)
                break

    recovered_exact = [m for f, m in recovered if m]
    missed = [m for m in recovered_exact if not any(r["path"] in carved_rows for r in m)]
    fragmented = [m for m in missed if any(r["fragmented"] == "1" for r in m)]

    with_folders, without = [], []
    with open(times_path) as f:
        for line in f:
            _, a, b = line.split()
            with_folders.append(float(a))
            without.append(float(b))
    t_with, t_without = statistics.median(with_folders), statistics.median(without)
    share = lambda part, whole: f"{100 * part / whole:.1f} %" if whole else "-"
    print(f"carved exact {carved_exact}; named {named} ({share(named, carved_exact)}), with the folder "
          f"{named_with_folder} ({share(named_with_folder, carved_exact)}); "
          f"recovered from entries {len(recovered)}, exact {len(recovered_exact)}, missed by carving "
          f"{len(missed)}, fragmented {len(fragmented)}; "
          f"scan {t_with:.2f} s, without the folders {t_without:.2f} s, "
          f"added {t_with - t_without:+.2f} s ({share(t_with - t_without, t_without)})")


if __name__ == "__main__":
    main()
