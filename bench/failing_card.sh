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
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KELVARION_BUILD_DIR:-build}
MIB=${BENCH_MIB:-1024}
BAD=${BENCH_BAD:-1000}
DELAY_MS=${BENCH_DELAY_MS:-100}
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
unmount() {
  if [ -n "$fs_pid" ]; then
    fusermount3 -u -z "$mnt" 2>/dev/null || true
    wait "$fs_pid" 2>/dev/null || true
    fs_pid=""
  fi
}
trap unmount EXIT
rm -rf "$work"
mkdir -p "$mnt"

# Carves the image served with the file system's options "$@" into $work/$name, timed.
carve_served() {
  local name=$1
  shift
  "$FAILING_CARD_FS" --image="$image" "$@" "$mnt" &
  fs_pid=$!
  for _ in $(seq 500); do mountpoint -q "$mnt" && break; sleep 0.01; done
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
