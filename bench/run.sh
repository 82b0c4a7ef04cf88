#!/usr/bin/env bash
# kelvarion-carve against foremost and PhotoRec on one card image, and against what the
# machine allows: for each tool the files it carves, how many of them are byte for byte a
# file that was placed on the card, the bytes it writes, its time and its peak memory.
#
#   bench/run.sh
#   BENCH_CARD_MIB=1024 BENCH_PAIRS=7 bench/run.sh
#   BENCH_TMPFS_MIB=8192 bench/run.sh  # size of the outputs' tmpfs (default: 3 x the card)
#   KELVARION_CARVE_ARGS="--types JPG" bench/run.sh    # extra carver arguments, split on blanks
#   BENCH_INPUTS="jpg tif mov avi png gif flac ogg mp3" \
#     KELVARION_CARVE_ARGS="--types JPG,TIF,MOV,AVI,PNG,GIF,FLAC,OGG,MP3" bench/run.sh
#                                    # fixture kinds on the card (default: jpg tif mov avi)
#
# The card (bench/out/card-*.img, made again when the builder or an input changes) is laid
# out by tools/make_sample from the photos, clips and TIFFs of resources/sample and
# tests/fixtures, on 32 KiB allocation units with stale slack and foreign data between the
# files, as a FAT card has; the builder writes the ground truth beside it (card-*.truth).
# The fixtures are small, so the card holds many JPEGs; TIFFs and clips come about as often
# as on a real card of its size.
#
# The image is locked in memory (vmtouch -l) for the whole run, and every tool and the copy
# write to a tmpfs mounted for the run (hence root): on a disk their times would hang on the
# writeback of whatever else the machine writes. Times are medians over BENCH_PAIRS rounds;
# in each round every tool runs once, each run followed by its two references, and a ratio is
# the tool's time over the reference's time in the same round:
#   x copy   cat IMAGE > OUTDIR/copy   (reading the card and writing as much, same tmpfs)
#   x read   cat IMAGE > /dev/null     (reading the card)
# A tool's output is removed before its references run, outside the times.
# The tools, as their users run them:
#   kelvarion-carve   its default types (JPG, AVI, MOV, TIF), $KELVARION_CARVE_ARGS
#   foremost          its built-in extractors for jpg, avi and mov (they know the formats'
#                     ends) plus rules for what it lacks, TIFF and QuickTime that starts with
#                     ftyp (bench/foremost-extra.conf); sector starts only (-q)
#   photorec          JPEG, MOV, RIFF and TIFF in paranoid mode, the whole card, no partition
# Peak memory is the largest resident size (/usr/bin/time %M) over the tool's runs.
# Two figures of the carver alone: scanning with no header matches (--types RAF, which is
# on no card here, so nothing is written) against cat > /dev/null, and its peak memory on a
# small card against the large one (flat: it does not grow with the card).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KELVARION_BUILD_DIR:-build}
CARD_MIB=${BENCH_CARD_MIB:-2048}
SMALL_MIB=${BENCH_SMALL_MIB:-256}
PAIRS=${BENCH_PAIRS:-5}
TMPFS_MIB=${BENCH_TMPFS_MIB:-$((3 * CARD_MIB))}  # foremost writes twice the card
read -r -a CARVE_ARGS <<< "${KELVARION_CARVE_ARGS:-}"
CLUSTER=32768
OUT=$PWD/bench/out
CARVER="$BUILD_DIR/Kelvarion.app/Contents/MacOS/kelvarion-carve"
MAKE_SAMPLE="$BUILD_DIR/tools/make_sample/kelvarion_make_sample"
FOREMOST_EXTRA=$PWD/bench/foremost-extra.conf
SCAN_ONLY_TYPE=RAF  # its 16 fixed header bytes are in none of the inputs
read -r -a INPUT_KINDS <<< "${BENCH_INPUTS:-jpg tif mov avi}"
PHOTOREC_CMD=partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable,jpg,enable,mov,enable,riff,enable,tif,enable,wholespace,search

[ "$PAIRS" -ge 1 ] || { echo "BENCH_PAIRS must be at least 1" >&2; exit 2; }
scripts/install-deps.sh
for tool in foremost photorec vmtouch; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kelvarion-carve kelvarion_make_sample >/dev/null
mkdir -p "$OUT"

# ---- the card ---------------------------------------------------------------------------

# Each input once (the sample and the fixtures share some files), by name.
mapfile -t inputs < <(
  # shellcheck disable=SC2046  # the fixture names hold no blanks
  for f in resources/sample/* $(printf 'tests/fixtures/%s/* ' "${INPUT_KINDS[@]}"); do
    for kind in "${INPUT_KINDS[@]}"; do [ "${f##*.}" = "$kind" ] && [ -f "$f" ] && sha256sum "$f"; done
  done | sort -k1,1 -u | awk '{ print $2 }' | sort)
mapfile -t photos < <(printf '%s\n' "${inputs[@]}" | grep '\.jpg$')
mapfile -t others < <(printf '%s\n' "${inputs[@]}" | grep -v '\.jpg$')

# The order the builder repeats: the photos again and again, a TIFF or a clip after every
# eighth round of photos.
layout=()
for round in $(seq $((8 * ${#others[@]}))); do
  layout+=("${photos[@]}")
  [ $((round % 8)) -eq 0 ] && layout+=("${others[$((round / 8 - 1))]}")
done

# Card image of $1 MiB and its ground truth, made again when the builder, an input or the
# layout changes.
card_image() {
  local image="$OUT/card-$1M.img" truth="$OUT/card-$1M.truth" key="$OUT/card-$1M.key"
  local args=(--size $(($1 * 1024 * 1024)) --cluster "$CLUSTER" --truth "$truth" "$image" "${layout[@]}")
  local stale=0
  [ -f "$image" ] && [ -f "$truth" ] && [ "$(cat "$key" 2>/dev/null)" = "${args[*]}" ] || stale=1
  for f in "$MAKE_SAMPLE" "${inputs[@]}"; do [ "$f" -nt "$image" ] && stale=1; done
  if [ $stale -eq 1 ]; then
    echo "Making $image" >&2
    rm -f "$key"
    "$MAKE_SAMPLE" "${args[@]}"
    echo "${args[*]}" > "$key"
  fi
  echo "$image"
}

card=$(card_image "$CARD_MIB")
truth="${card%.img}.truth"
small=$(card_image "$SMALL_MIB")

# The ground truth is checked against the inputs and the card before anything is measured.
awk -F'\t' '!/^#/ { print $3 "  " $4 }' "$truth" | sort -u > "$OUT/truth-sums.txt"
for f in "${inputs[@]}"; do sha256sum "$f" | awk -v n="$(basename "$f")" '{ print $1 "  " n }'; done |
  sort -u | diff -q - "$OUT/truth-sums.txt" >/dev/null || { echo "bench: the ground truth does not match the inputs" >&2; exit 1; }
awk -F'\t' '!/^#/ && NR % 97 == 2 { print $1, $2, $3 }' "$truth" | while read -r sector bytes sum; do
  [ "$(tail -c +$((sector * 512 + 1)) "$card" | head -c "$bytes" | sha256sum | cut -d' ' -f1)" = "$sum" ] ||
    { echo "bench: the ground truth does not match the card at sector $sector" >&2; exit 1; }
done

# ---- the card in memory, the outputs on a tmpfs, for the whole run ----------------------

# What the tools write goes to a tmpfs of its own: written to a disk, a tool's time (and the
# copy's) would hang on how much the machine's other work has left dirty in the page cache and
# on its writeback, which moved the copy by 40% from one run to the next here. In memory every
# tool and the reference pay the same, for what they write and nothing else.
run="$OUT/run"
! mountpoint -q "$run" || umount "$run"
rm -rf "$run"
mkdir -p "$run"
available_mib=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
[ "$available_mib" -gt $((TMPFS_MIB + CARD_MIB)) ] ||
  { echo "bench: $available_mib MiB free, the card and a $TMPFS_MIB MiB tmpfs for the outputs need more" >&2; exit 1; }
mount -t tmpfs -o size="${TMPFS_MIB}m",mode=0700 kelvarion-bench "$run" ||
  { echo "bench: cannot mount a tmpfs on $run (run as root)" >&2; exit 1; }
vmtouch_pid="$OUT/vmtouch.pid"
trap 'kill "$(cat "$vmtouch_pid")" 2>/dev/null || true; umount "$run" 2>/dev/null || true' EXIT
vmtouch -q -d -w -l -m 64G -P "$vmtouch_pid" "$card"

# ---- the runs -----------------------------------------------------------------------------

now() { date +%s.%N; }

# Runs "$@"; prints its wall-clock seconds. With PEAK set, the tool's peak
# resident size (kB) is added to that file: the run_ functions start their tool under
# "${wrap[@]}".
timed() {
  local t0 t1 wrap=()
  [ -n "${PEAK:-}" ] && wrap=(/usr/bin/time -f %M -a -o "$PEAK")
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

failed() {
  echo "bench: $1 failed; its output:" >&2
  cat "$2" >&2
  exit 1
}

# One run of a tool into $1 (made empty first); its standard output and error go to $1.log.
run_carver() { "${wrap[@]}" "$CARVER" "${CARVE_ARGS[@]}" "$card" "$1" > "$1.log" 2>&1 || failed kelvarion-carve "$1.log"; }
run_small() { "${wrap[@]}" "$CARVER" "${CARVE_ARGS[@]}" "$small" "$1" > "$1.log" 2>&1 || failed kelvarion-carve "$1.log"; }
run_scan_only() {
  "$CARVER" "${CARVE_ARGS[@]}" --types "$SCAN_ONLY_TYPE" "$card" "$1" > "$1.log" 2>&1 || failed kelvarion-carve "$1.log"
}
run_foremost() {
  "${wrap[@]}" foremost -Q -q -t jpg,avi,mov -c "$FOREMOST_EXTRA" -i "$card" -o "$1" > "$1.log" 2>&1 || failed foremost "$1.log"
}
run_photorec() {
  mkdir -p "$1"
  (cd "$1" && "${wrap[@]}" photorec /log /d "$1/out" /cmd "$card" "$PHOTOREC_CMD" < /dev/null > "$1.log" 2>&1) ||
    failed photorec "$1.log"
}

# The folders that hold a tool's carved files and nothing else.
carved_dirs() {
  case "$1" in
    carver) echo "$2" ;;
    foremost) find "$2" -mindepth 1 -maxdepth 1 -type d ;;
    photorec) find "$2" -mindepth 1 -maxdepth 1 -type d -name 'out.*' ;;
  esac
}

# Foremost's audit must show its built-in extractors (jpg, avi: no extra rule names them)
# and the extra rules (tif, mov: the built-in mov wants moov or mdat first, the card's clips
# begin with ftyp) at work, or its figures would not be the ones its users get.
check_foremost_audit() {
  local audit="$1/audit.txt" type
  [ -f "$audit" ] || failed "foremost (no audit file)" "$1.log"
  grep -qF "Configuration file: $FOREMOST_EXTRA" "$audit" || failed "foremost (extra rules not read)" "$audit"
  for type in jpg avi tif mov; do
    grep -Eq "^$type:= [1-9]" "$audit" || failed "foremost (no $type carved)" "$audit"
  done
}

tools=(carver foremost photorec)
declare -A quality copy_ratios read_ratios seconds
for tool in "${tools[@]}"; do copy_ratios[$tool]=""; read_ratios[$tool]=""; seconds[$tool]=""; : > "$run/$tool.peaks"; done
scan_ratios=""

copy_card() { cat "$card" > "$run/copy"; }
read_card() { cat "$card" > /dev/null; }

# A tool's run and its references, one pair each; the ratios go to the tool's lists. In the
# first round the tool's files are checked against the ground truth. Its files are removed
# before the references run, so the tmpfs holds one run's output at a time.
measure() {
  local tool=$1 name=$2 pair=$3 dir="$run/$1" t copy_s read_s dirs
  rm -rf "$dir" "$dir.log"
  t=$(PEAK="$run/$tool.peaks" timed "run_$name" "$dir")
  if [ "$pair" -eq 1 ]; then
    [ "$tool" = foremost ] && check_foremost_audit "$dir"
    mapfile -t dirs < <(carved_dirs "$tool" "$dir")
    quality[$tool]=$(bench/quality.sh "$truth" "${dirs[@]}")
  fi
  rm -rf "$dir"
  copy_s=$(timed copy_card)
  rm -f "$run/copy"
  read_s=$(timed read_card)
  seconds[$tool]+="$t "
  copy_ratios[$tool]+="$(awk -v a="$t" -v b="$copy_s" 'BEGIN { print a / b }') "
  read_ratios[$tool]+="$(awk -v a="$t" -v b="$read_s" 'BEGIN { print a / b }') "
}

for pair in $(seq "$PAIRS"); do
  echo "Round $pair of $PAIRS" >&2
  for tool in "${tools[@]}"; do measure "$tool" "$tool" "$pair"; done
  # Scanning only: the carver finds nothing to write.
  rm -rf "$run/scan"
  t=$(timed run_scan_only "$run/scan")
  read_s=$(timed read_card)
  scan_ratios+="$(awk -v a="$t" -v b="$read_s" 'BEGIN { print a / b }') "
done

# The carver's peak memory on the small card, against its runs on the large one.
: > "$run/small.peaks"
rm -rf "$run/small"
PEAK="$run/small.peaks" timed run_small "$run/small" >/dev/null
rm -rf "$run/small"

# ---- the table ----------------------------------------------------------------------------

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { m = (NR + 1) / 2; printf "%.2f", (v[int(m)] + v[int(m + 0.5)]) / 2 }'; }
peak_mib() { sort -n "$1" | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'; }
gib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1073741824 }'; }

IFS=$'\t' read -r -a truth_fields <<< "$(bench/quality.sh "$truth" /dev/null)"
placed=$(printf '%s\n' "${truth_fields[@]:2}" | awk -F'[=/]' '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $3, $1 }')
label() { case "$1" in carver) echo kelvarion-carve ;; *) echo "$1" ;; esac; }

echo
echo "$(( $(stat -c %s "$card") / 1048576 )) MiB card, $(grep -vc '^#' "$truth") files placed ($placed);"
echo "medians of $PAIRS interleaved pairs, image locked in memory, outputs on a tmpfs${KELVARION_CARVE_ARGS:+; carver arguments: $KELVARION_CARVE_ARGS}"
header=$(printf '%-16s %6s' tool carved)
for f in "${truth_fields[@]:2}"; do header+=$(printf ' %11s' "exact ${f%%=*}"); done
header+=$(printf ' %9s %8s %7s %7s %8s' written seconds 'x copy' 'x read' peak)
echo "$header"
for tool in "${tools[@]}"; do
  IFS=$'\t' read -r -a q <<< "${quality[$tool]}"
  line=$(printf '%-16s %6s' "$(label "$tool")" "${q[0]}")
  for f in "${q[@]:2}"; do line+=$(printf ' %11s' "${f#*=}"); done
  line+=$(printf ' %5s GiB %8s %7s %7s %4s MiB' "$(gib "${q[1]}")" "$(median <<< "${seconds[$tool]}")" \
    "$(median <<< "${copy_ratios[$tool]}")" "$(median <<< "${read_ratios[$tool]}")" "$(peak_mib "$run/$tool.peaks")")
  echo "$line"
done
echo "exact: carved files equal byte for byte to a placed file / files placed;"
echo "x copy, x read: the tool's time over cat IMAGE > OUTDIR/copy, over cat IMAGE > /dev/null (1.00 = as fast)"
echo
printf 'kelvarion-carve scan only (--types %s, nothing written): %s x read\n' "$SCAN_ONLY_TYPE" "$(median <<< "$scan_ratios")"
printf 'kelvarion-carve peak memory: %s MiB on %s MiB, %s MiB on %s MiB\n' "$(peak_mib "$run/small.peaks")" \
  "$SMALL_MIB" "$(peak_mib "$run/carver.peaks")" "$CARD_MIB"
rm -rf "$run/copy"
