#!/usr/bin/env bash
# Carving speed and memory of kelvarion-carve, against what the machine allows and against
# foremost, on card images made of the sample and fixture photos and clips.
#
#   bench/run.sh            # images of 256 MiB and 2 GiB
#   BENCH_SMALL_MIB=64 BENCH_LARGE_MIB=1024 bench/run.sh
#
# Every figure is the best of three page-cached runs (the image is read once before):
#   carving    kelvarion-carve with the default types   vs  cat IMAGE > OUTDIR/copy
#   scan only  kelvarion-carve --types RAF (not on the card, nothing is written)
#                                                       vs  cat IMAGE > /dev/null
#   ends       the default (format ends) against --ends positional, with every type whose
#              samples are on the card, and how many carved files are byte for byte an input
#   foremost   foremost -q (sector starts only, as the carver) with the same four types,
#              on the small card, one run (it takes minutes where the carver takes seconds)
# Peak memory is the maximum resident size from /usr/bin/time -f %M.
# The images are cached in bench/out/ (git-ignored) and made again when an input changes.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KELVARION_BUILD_DIR:-build}
SMALL_MIB=${BENCH_SMALL_MIB:-256}
LARGE_MIB=${BENCH_LARGE_MIB:-2048}
RUNS=3
OUT=bench/out
CARVER="$BUILD_DIR/Kelvarion.app/Contents/MacOS/kelvarion-carve"
MAKE_SAMPLE="$BUILD_DIR/tools/make_sample/kelvarion_make_sample"
SCAN_ONLY_TYPE=RAF  # its 16 fixed header bytes are in none of the inputs

scripts/install-deps.sh
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kelvarion-carve kelvarion_make_sample >/dev/null
mkdir -p "$OUT"

inputs=()
for f in resources/sample/* tests/fixtures/{jpg,tif,mov,avi,mp4,wav,png,gif,flac,ogg,mp3}/*; do
  case "$f" in *.jpg|*.tif|*.mov|*.avi|*.mp4|*.wav|*.png|*.gif|*.flac|*.ogg|*.mp3) [ -f "$f" ] && inputs+=("$f") ;; esac
done
ALL_TYPES=JPG,TIF,MOV,AVI,MP4,WAV,PNG,GIF,FLAC,OGG,MP3

# Card image of at least $1 MiB, made again when the tool or an input is newer.
card_image() {
  local image="$OUT/card-$1M.img"
  local stale=0
  [ -f "$image" ] || stale=1
  for f in "$MAKE_SAMPLE" "${inputs[@]}"; do [ "$f" -nt "$image" ] && stale=1; done
  if [ $stale -eq 1 ]; then
    echo "Making $image from ${#inputs[@]} files" >&2
    "$MAKE_SAMPLE" --size $(($1 * 1024 * 1024)) "$image" "${inputs[@]}"
  fi
  echo "$image"
}

now() { date +%s.%N; }

# Seconds of the fastest of $RUNS runs of "$@"; `between` (cleaning up) runs after each
# run, outside the time.
between() { :; }
best_of() {
  local best="" t0 t1 elapsed
  for _ in $(seq "${runs:-$RUNS}"); do
    sync
    t0=$(now)
    "$@"
    t1=$(now)
    between
    elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

# The carver under /usr/bin/time; each run's peak resident size (kB) is added to $PEAKS.
PEAKS="$OUT/peaks.txt"
carve() {
  /usr/bin/time -f %M -a -o "$PEAKS" "$CARVER" "$@" >/dev/null 2>"$OUT/carve-stderr.txt" || {
    echo "kelvarion-carve failed:" >&2
    cat "$OUT/carve-stderr.txt" >&2
    exit 1
  }
}
peak_kb() { sort -n "$PEAKS" | tail -1; }

mibps() { awk -v mib="$1" -v s="$2" 'BEGIN { printf "%.0f", mib / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

small=$(card_image "$SMALL_MIB")
large=$(card_image "$LARGE_MIB")
large_mib=$(( $(stat -c %s "$large") / 1024 / 1024 ))
cat "$small" "$large" >/dev/null  # into the page cache

run_dir="$OUT/run"
rm -rf "$run_dir" "$OUT/copy"
mkdir -p "$OUT/copy"

# Carving into a folder against copying the image into the same file system.
between() { rm -rf "$run_dir"; }
: > "$PEAKS"
carve_s=$(best_of carve "$large" "$run_dir")
carve_peak_large=$(peak_kb)
between() { rm -f "$OUT/copy/copy"; }
copy_s=$(best_of sh -c 'cat "$0" > "$1"' "$large" "$OUT/copy/copy")

# Scanning only (no header matches) against reading the image.
between() { rm -rf "$run_dir"; }
scan_s=$(best_of carve --types "$SCAN_ONLY_TYPE" "$large" "$run_dir")
between() { :; }
cat_s=$(best_of sh -c 'cat "$0" > /dev/null' "$large")

# Peak memory on the small card (the large card's came with the carving runs).
between() { rm -rf "$run_dir"; }
: > "$PEAKS"
small_carve_s=$(best_of carve "$small" "$run_dir")
carve_peak_small=$(peak_kb)

found=$("$CARVER" "$large" "$run_dir" 2>/dev/null | wc -l)
rm -rf "$run_dir"

# Format ends against positional ends on the small card, all types; then the carved files that
# are an input byte for byte, by extension.
between() { rm -rf "$run_dir"; }
format_s=$(best_of carve --types "$ALL_TYPES" "$small" "$run_dir")
positional_s=$(best_of carve --types "$ALL_TYPES" --ends positional "$small" "$run_dir")
between() { :; }
exact_by_type() {
  rm -rf "$run_dir"
  "$CARVER" --types "$ALL_TYPES" "$@" "$small" "$run_dir" >/dev/null 2>&1
  sha1sum "${inputs[@]}" | cut -d' ' -f1 | sort -u > "$OUT/input-sums.txt"
  (cd "$run_dir" && sha1sum -- *) | sort > "$OUT/carved-sums.txt"
  join -o 1.2 "$OUT/carved-sums.txt" "$OUT/input-sums.txt" | sed 's/.*\.//' | sort | uniq -c |
    awk '{ printf "%s %s  ", $2, $1 }'
  rm -rf "$run_dir"
}
exact_format=$(exact_by_type)
exact_positional=$(exact_by_type --ends positional)

# foremost with the same four types, at sector starts only (-q) as the carver looks.
foremost_s=""
if command -v foremost >/dev/null; then
  cat > "$OUT/foremost.conf" <<'CONF'
jpg	y	20000000	\xff\xd8\xff\xe0	\xff\xd9
jpg	y	20000000	\xff\xd8\xff\xe1	\xff\xd9
jpg	y	20000000	\xff\xd8\xff\xdb	\xff\xd9
avi	y	50000000	RIFF????AVI
mov	y	50000000	????ftypqt
mov	y	50000000	????moov
tif	y	200000000	\x49\x49\x2a\x00
tif	y	200000000	\x4d\x4d\x00\x2a
CONF
  foremost_quick() { foremost -q -Q -c "$OUT/foremost.conf" -i "$small" -o "$OUT/foremost" >/dev/null 2>&1; }
  between() { rm -rf "$OUT/foremost"; }
  foremost_s=$(runs=1 best_of foremost_quick)
fi
between() { :; }

echo
echo "kelvarion-carve on a ${large_mib} MiB card ($found files carved), best of $RUNS page-cached runs"
printf '%-34s %15s %15s %8s\n' "measure" "carver" "bound/peer" "ratio"
printf '%-34s %9s MiB/s %7s MiB/s %8s\n' "carving vs cat > OUTDIR/copy" \
  "$(mibps "$large_mib" "$carve_s")" "$(mibps "$large_mib" "$copy_s")" "$(ratio "$copy_s" "$carve_s")"
printf '%-34s %9s MiB/s %7s MiB/s %8s\n' "scan only vs cat > /dev/null" \
  "$(mibps "$large_mib" "$scan_s")" "$(mibps "$large_mib" "$cat_s")" "$(ratio "$cat_s" "$scan_s")"
if [ -n "$foremost_s" ]; then
  printf '%-34s %9.2f s     %7.2f s     %8s\n' "carving ${SMALL_MIB} MiB vs foremost -q" "$small_carve_s" \
    "$foremost_s" "$(ratio "$foremost_s" "$small_carve_s")"
else
  printf '%-34s %s\n' "carving vs foremost" "foremost is not installed"
fi
printf '%-34s %9.2f s     %7.2f s     %8s\n' "${SMALL_MIB} MiB: format vs positional ends" "$format_s" \
  "$positional_s" "$(ratio "$positional_s" "$format_s")"
printf '%-34s %s\n' "byte-exact, format ends" "$exact_format"
printf '%-34s %s\n' "byte-exact, positional ends" "${exact_positional:-none}"
printf '%-34s %9s kB    %7s kB    %8s\n' "peak memory ${SMALL_MIB} MiB vs ${large_mib} MiB" \
  "$carve_peak_small" "$carve_peak_large" "$(ratio "$carve_peak_large" "$carve_peak_small")"
echo "ratio: bound or peer time / carver time (1.00 = as fast; above 1 = faster than the peer);"
echo "       for memory: large card / small card (1.00 = independent of the size)"
