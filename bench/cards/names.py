#!/usr/bin/env python3
"""What the card's folders give the carver's files, against a card's ground truth.

    bench/cards/names.py TRUTH CARVER.json OUTDIR TIMES.tsv

CARVER.json: kelvarion-carve --json of the card, its files in OUTDIR. TIMES.tsv: round, the
seconds of the scan of the card, the seconds of the same card with its partition table and boot
sectors zeroed (no volume found: carving alone). Prints one table row:
  carved exact     carved files (not recovered from entries) equal to a placed file
  named            of them, those with the placed file's name (a deleted 8.3 entry's lost first
                   letter shown as "_" counts, told apart), and with its folder too (a folder
                   whose name is lost, "(folder N)", counts when the rest agrees)
  recovered        files recovered from entries, those equal to a placed file, those that
                   carving alone got no exact copy of, and the fragmented ones among these
  time             median and least seconds with the card's folders and without, and what
                   they add (the least is the steadier on a busy machine)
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
    at = {row["first_sector"]: row for row in rows}
    with open(doc_path) as f:
        files = json.load(f)["files"]

    def placed(file):
        """The placed file this one is byte for byte (its first sector's), or None."""
        row = at.get(file["first_sector"])
        path = os.path.join(outdir, file["filename"])
        exact = row and file["size_bytes"] == row["bytes"] and os.path.exists(path) and sha256(path) == row["sha256"]
        return row if exact else None

    carved_exact = named = lost_letter = named_with_folder = 0
    carved_rows = set()
    recovered, recovered_exact = [], []
    for file in files:
        row = placed(file)
        if file["ended"] == "card's folder entry":
            recovered.append(file)
            if row:
                recovered_exact.append(row)
            continue
        if not row:
            continue
        carved_exact += 1
        carved_rows.add(row["path"])
        folder, _, name = row["path"].rpartition("/")
        card = file["card_name"]
        # A deleted 8.3 entry keeps no first letter: "_MG_0001.JPG"
        if card == name or (card[:1] == "_" and card[1:] == name[1:]):
            named += card == name
            lost_letter += card != name
            named_with_folder += folder_agrees(file["card_folder"], folder)

    missed = [r for r in recovered_exact if r["path"] not in carved_rows]
    fragmented = [r for r in missed if r["fragmented"] == "1"]

    with_folders, without = [], []
    with open(times_path) as f:
        for line in f:
            _, a, b = line.split()
            with_folders.append(float(a))
            without.append(float(b))
    t_with, t_without = statistics.median(with_folders), statistics.median(without)
    least_with, least_without = min(with_folders), min(without)
    share = lambda part, whole: f"{100 * part / whole:.1f} %" if whole else "-"
    print(f"carved exact {carved_exact}; named {named + lost_letter} ({share(named + lost_letter, carved_exact)}; "
          f"{lost_letter} of deleted entries with the first letter lost), with the folder "
          f"{named_with_folder} ({share(named_with_folder, carved_exact)}); "
          f"recovered from entries {len(recovered)}, exact {len(recovered_exact)}, missed by carving "
          f"{len(missed)}, fragmented {len(fragmented)}; "
          f"scan {t_with:.2f} s, without the folders {t_without:.2f} s, "
          f"added {t_with - t_without:+.2f} s ({share(t_with - t_without, t_without)}); least "
          f"{least_with:.2f} s and {least_without:.2f} s, added {least_with - least_without:+.2f} s "
          f"({share(least_with - least_without, least_without)})")


if __name__ == "__main__":
    main()
