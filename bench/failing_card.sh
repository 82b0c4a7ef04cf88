#!/usr/bin/env bash
# kelvarion-carve on a failing card: a card image served through the failing-card FUSE file
# system (tests/fuse) with scattered bad sectors that answer slowly, against a clean read of the
# same image through it.
#
#   bench/failing_card.sh                                  # 1 GiB, 1000 bad sectors of 100 ms
#   BENCH_MIB=256 BENCH_BAD=250 BENCH_DELAY_MS=100 bench/failing_card.sh
#
# Reports the time of both runs, the sectors lost (bad and not read; they must equal the bad
# ones when no bad area is passed over) and how many carved files are byte-exact against the
# clean run's, and that every other file differs from its clean copy only in zero-filled bad
# sectors. The image is cached in bench/out/ (git-ignored). Needs /dev/fuse and fusermount3.
#
# Then the same card through a read-only loop device over the file system (losetup -r), as a
# card in a USB reader is read: through the kernel's page cache and read-ahead, which fail
# a whole page or window around a bad sector and shrink after a failure. BENCH_LOOP_BAD
# (default 200) bad sectors lie in the first quarter of the card, and every read of the card
# takes BENCH_LOOP_DELAY_MS (default 1), as a reader answers each request after a while: the
# times then follow the requests the reading makes, not the load of the machine. Imaging
# (--image) and carving each run on it and on the clean card. Reported: the good sectors lost
# (they must be none) and the time of the good stretch behind the last bad sector (the second
# half of the card, timed from the file system's log of reads) against the same stretch of the
# clean run, whose descriptor never met a failure, with the reads in it: the median over
# BENCH_LOOP_ROUNDS rounds (default 3) of clean and faulty runs. The images and carved files of this part go to a tmpfs
# mounted for it (5 x the card), so that no writeback of the disk is in the times. Needs root
# and losetup; skipped without them.
#
#   BENCH_MIB=256 BENCH_LOOP_BAD=200 BENCH_LOOP_ROUNDS=5 bench/failing_card.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KELVARION_BUILD_DIR:-build}
MIB=${BENCH_MIB:-1024}
BAD=${BENCH_BAD:-1000}
DELAY_MS=${BENCH_DELAY_MS:-100}
LOOP_BAD=${BENCH_LOOP_BAD:-200}
LOOP_ROUNDS=${BENCH_LOOP_ROUNDS:-3}
LOOP_DELAY_MS=${BENCH_LOOP_DELAY_MS:-1}
OUT=bench/out
CARVER="$BUILD_DIR/Kelvarion.app/Contents/MacOS/kelvarion-carve"
MAKE_SAMPLE="$BUILD_DIR/tools/make_sample/kelvarion_make_sample"
FAILING_CARD_FS="$BUILD_DIR/tests/fuse/failing_card_fs"

scripts/install-deps.sh
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kelvarion-carve kelvarion_make_sample failing_card_fs >/dev/null
[ -e /dev/fuse ] && command -v fusermount3 >/dev/null || { echo "needs /dev/fuse and fusermount3" >&2; exit 1; }
mkdir -p "$OUT"

image="$OUT/card-${MIB}M.img"
if [ ! -f "$image" ]; then
  inputs=()
  for f in resources/sample/* tests/fixtures/{jpg,tif,mov,avi}/*; do
    case "$f" in *.jpg|*.tif|*.mov|*.avi) [ -f "$f" ] && inputs+=("$f") ;; esac
  done
  "$MAKE_SAMPLE" --size $((MIB * 1024 * 1024)) "$image" "${inputs[@]}"
fi
sectors=$(( $(stat -c %s "$image") / 512 ))

# $BAD distinct sectors, the same on every run.
bad=$(awk -v n="$BAD" -v max="$sectors" 'BEGIN { srand(16); while (count < n) { s = int(rand() * max);
        if (!(s in seen)) { seen[s] = 1; count++ } } for (s in seen) print s }' | sort -n | paste -sd, -)

work="$OUT/failing-card"
mnt="$work/mnt"
fs_pid=""
loop=""
unmount() {
  if [ -n "$loop" ]; then
    losetup -d "$loop" 2>/dev/null || true
    loop=""
  fi
  if [ -n "$fs_pid" ]; then
    fusermount3 -u -z "$mnt" 2>/dev/null || true
    wait "$fs_pid" 2>/dev/null || true
    fs_pid=""
  fi
}
trap unmount EXIT
rm -rf "$work"
mkdir -p "$mnt"

serve() {
  "$FAILING_CARD_FS" --image="$image" "$@" "$mnt" &
  fs_pid=$!
  for _ in $(seq 500); do mountpoint -q "$mnt" && break; sleep 0.01; done
}

# Carves the image served with the file system's options "$@" into $work/$name, timed.
carve_served() {
  local name=$1
  shift
  serve "$@"
  local t0 t1
  t0=$(date +%s.%N)
  "$CARVER" --json "$mnt/card.img" "$work/$name" > "$work/$name.json" 2> "$work/$name.err" || true
  t1=$(date +%s.%N)
  unmount
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

clean_s=$(carve_served clean)
faulty_s=$(carve_served faulty --bad="$bad" --slow="$bad" --delay-ms="$DELAY_MS")

python3 - "$work" "$BAD" "$bad" "$clean_s" "$faulty_s" "$MIB" "$DELAY_MS" <<'PY'
import collections, json, os, sys
work, count, bad, clean_s, faulty_s, mib, delay = sys.argv[1:8]
bad = set(int(s) for s in bad.split(','))
clean = json.load(open(os.path.join(work, 'clean.json')))
faulty = json.load(open(os.path.join(work, 'faulty.json')))
by_start = {f['first_sector']: f for f in clean['files']}
exact = zero_only = 0
other = collections.Counter()  # how the files that differ otherwise ended
for f in faulty['files']:
    c = by_start.get(f['first_sector'])
    if c is None:  # a header that the clean run took for data of the file around it
        other['no clean file at its first sector, ended ' + f['ended']] += 1
        continue
    a = open(os.path.join(work, 'clean', c['filename']), 'rb').read()
    b = open(os.path.join(work, 'faulty', f['filename']), 'rb').read()
    if a == b:
        exact += 1
        continue
    # Differences only in the file's zero-filled bad sectors?
    first = f['first_sector']
    same = len(a) == len(b) and all(
        a[i:i + 512] == b[i:i + 512] or (first + i // 512 in bad and b[i:i + 512] == bytes(len(b[i:i + 512])))
        for i in range(0, len(a), 512))
    if same:
        zero_only += 1
    else:
        other['other size, ended ' + f['ended'] + ' (clean: ' + c['ended'] + ')'] += 1
started = {f['first_sector'] for f in faulty['files']}
missing = sum(1 for s in by_start if s not in started)
lost = faulty['badSectors'] + faulty['notReadSectors']
print()
print(f"kelvarion-carve on a {mib} MiB card through the failing-card file system")
print(f"  clean read                        {clean_s:>8} s   {len(clean['files'])} files")
print(f"  {count} bad sectors of {delay} ms each  {faulty_s:>8} s   {len(faulty['files'])} files")
print(f"  sectors lost    {lost} ({faulty['badSectors']} bad, {faulty['notReadSectors']} not read; {count} chosen)")
print(f"  files byte-exact against the clean read's                 {exact} of {len(clean['files'])}")
print(f"  files that differ only in their zero-filled bad sectors  {zero_only}")
print(f"  files holding unreadable sectors, as the carver counts    {faulty['filesWithUnreadableSectors']}")
print(f"  clean files whose header sector was bad (not started)     {missing}")
for what, n in sorted(other.items()):
    print(f"  {what}: {n}")
PY

if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null; then
  echo "the loop-device part needs root and losetup: skipped"
  exit 0
fi

# $LOOP_BAD distinct sectors in the first quarter of the card.
loop_bad=$(awk -v n="$LOOP_BAD" -v max="$((sectors / 4))" 'BEGIN { srand(25); while (count < n) {
        s = int(rand() * max); if (!(s in seen)) { seen[s] = 1; count++ } } for (s in seen) print s }' |
  sort -n | paste -sd, -)

# Runs the carver in mode $1 (image or carve) on the card served through a read-only loop
# device with the file system's options "$4"..., as run $2 of round $3 (its outputs are those of
# the last round); the file system logs every read.
through_loop() {
  local mode=$1 name=$2 round=$3
  shift 3
  rm -rf "${out:?}/$name" "$out/$name.img" "$out/$name.img.map"
  serve --log="$work/$name-$round.log" --slow=0-$((sectors - 1)) --delay-ms="$LOOP_DELAY_MS" "$@"
  loop=$(losetup -r -f --show "$mnt/card.img")
  local t0 t1
  t0=$(date +%s.%N)
  if [ "$mode" = image ]; then
    "$CARVER" --image "$out/$name.img" "$loop" 2> "$work/$name.err" || true
  else
    "$CARVER" --json "$loop" "$out/$name" > "$work/$name.json" 2> "$work/$name.err" || true
  fi
  t1=$(date +%s.%N)
  unmount
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }' > "$work/$name.seconds"
}

out="$work/loop-out"
mkdir -p "$out"
mount -t tmpfs -o size=$((MIB * 5))m tmpfs "$out"
trap 'unmount; umount "$out" 2>/dev/null || true' EXIT
for round in $(seq "$LOOP_ROUNDS"); do
  for mode in image carve; do
    through_loop "$mode" "loop-$mode-clean" "$round"
    through_loop "$mode" "loop-$mode-faulty" "$round" --bad="$loop_bad"
  done
done

python3 - "$work" "$out" "$image" "$loop_bad" "$MIB" "$LOOP_ROUNDS" "$LOOP_DELAY_MS" <<'PY'
import os, sys
work, out, image, bad, mib, rounds, delay = sys.argv[1:8]
rounds = int(rounds)
bad = set(int(s) for s in bad.split(','))
size = os.path.getsize(image)
stretch_from = size // 2  # from here to the end: far behind the last bad sector

def seconds(name):
    return open(os.path.join(work, name + '.seconds')).read().strip()

def stretch(name, round):
    """The seconds from the first read of the stretch to its last, and the reads in it: the run of
    reads at or past stretch_from that begins where the first pass comes to it from just before
    it (an image's fingerprint reads a few sectors all over the card first; its second pass goes
    back to the first quarter afterwards)."""
    reads = [(float(t), int(offset)) for t, offset, count in
             (line.split() for line in open(os.path.join(work, f'{name}-{round}.log')))]
    for i in range(1, len(reads)):
        if reads[i][1] >= stretch_from and stretch_from - (2 << 20) <= reads[i - 1][1] < stretch_from:
            end = i
            while end + 1 < len(reads) and reads[end + 1][1] >= stretch_from:
                end += 1
            return reads[end][0] - reads[i][0], end - i + 1
    return float('nan'), 0

def ratio_line(mode):
    runs = []
    for round in range(1, rounds + 1):
        clean, clean_reads = stretch(f'loop-{mode}-clean', round)
        faulty, faulty_reads = stretch(f'loop-{mode}-faulty', round)
        runs.append((faulty / clean, faulty, faulty_reads, clean, clean_reads))
    ratio, faulty, faulty_reads, clean, clean_reads = sorted(runs)[len(runs) // 2]
    return (f"  the card's second half behind the bad sectors: {faulty:.2f} s in {faulty_reads} reads; clean "
            f"{clean:.2f} s in {clean_reads} reads: {ratio:.2f}x (median of {rounds}; all: "
            + ", ".join(f"{r[0]:.2f}x" for r in runs) + ")")

print()
print(f"kelvarion-carve through a read-only loop device over the failing card, {mib} MiB, {len(bad)} bad sectors in its first quarter,")
print(f"every read taking {delay} ms")
card = open(image, 'rb').read()
copy = open(os.path.join(out, 'loop-image-faulty.img'), 'rb').read()
zero = bytes(512)
differ = {s for s in range(len(card) // 512) if card[s * 512:(s + 1) * 512] != copy[s * 512:(s + 1) * 512]}
wrong = [s for s in differ if copy[s * 512:(s + 1) * 512] != zero]
err = open(os.path.join(work, 'loop-image-faulty.err')).read().strip().splitlines()
print(f"  --image   {seconds('loop-image-faulty'):>8} s (clean {seconds('loop-image-clean')} s)   {err[-1] if err else ''}")
print(f"  good sectors zero in the image {len(differ - bad)}, sectors neither the card's nor zero {len(wrong)}")
print(ratio_line('image'))
import json
faulty = json.load(open(os.path.join(work, 'loop-carve-faulty.json')))
clean = json.load(open(os.path.join(work, 'loop-carve-clean.json')))
print(f"  carving   {seconds('loop-carve-faulty'):>8} s (clean {seconds('loop-carve-clean')} s)   "
      f"{faulty['badSectors']} bad, {faulty['notReadSectors']} not read; {len(bad)} chosen")
by_start = {f['first_sector']: f for f in clean['files']}
exact = zero_only = other = 0
for f in faulty['files']:
    c = by_start.get(f['first_sector'])
    a = open(os.path.join(out, 'loop-carve-clean', c['filename']), 'rb').read() if c else None
    b = open(os.path.join(out, 'loop-carve-faulty', f['filename']), 'rb').read()
    if a == b:
        exact += 1
    elif a is not None and len(a) == len(b) and all(
            a[i:i + 512] == b[i:i + 512] or (f['first_sector'] + i // 512 in bad and b[i:i + 512] == bytes(len(b[i:i + 512])))
            for i in range(0, len(a), 512)):
        zero_only += 1
    else:
        other += 1
print(f"  carved files byte-exact {exact}, differing only in zero-filled bad sectors {zero_only}, otherwise {other}"
      f" (clean {len(clean['files'])})")
print(ratio_line('carve'))
PY
