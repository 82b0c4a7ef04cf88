#!/usr/bin/env bash
# kelvarion-carve against PhotoRec on cards built from other encoders' files, laid out as
# their users fill them: for each card, per type the files each tool gets back byte for
# byte, the fragmented ones it gets back whole, what it writes, its time, and the files
# PhotoRec gets and the carver does not, by class.
#
#   bench/other_cards.sh                      # every card, full size (about 10 GiB of images)
#   BENCH_QUICK=1 bench/other_cards.sh        # small cards and fewer inputs, a few minutes
#   BENCH_CARDS="camera exfat" bench/other_cards.sh --missed   # some cards; list each miss
#   BENCH_CARDS="formatted deleted" bench/other_cards.sh --names  # the carver alone: what the
#     card's folders give (names back, files recovered from entries; bench/cards/names.py)
#     and the time they add, against the same card with its tables zeroed
#   CAMERA_MIB=2080 PHONE_MIB=1536 EXFAT_MIB=4096 DELETED_MIB=2048 BENCH_PAIRS=3 \
#     BENCH_TMPFS_MIB=... bench/other_cards.sh   # the defaults; tmpfs: 1.25 x the card
#
# The inputs (bench/out/other-inputs, made once by bench/cards/inputs.py) come from ffmpeg's
# encoders (x264, x265, MPEG-4, MJPEG, MPEG-2, AAC, MP3, Vorbis, Opus, FLAC, PCM) in MP4 of
# several brands, MOV, AVI, MKV, 3GP, M4V, M4A, MPEG-PS, WAV, AIFF and AIFC; libjpeg-turbo's
# cjpeg, ImageMagick, exiftool, cwebp and heif-enc (HEIC, AVIF) for photos; multi-picture
# JPEGs of both byte orders; the project's samples and fixtures; desktop-base's pictures and
# sound-theme-freedesktop's sounds. The cards (bench/out/other/*.img, in the quick mode
# bench/out/other-quick/*.img, each with a .truth,
# see bench/cards/cards.py) are made again when a builder script or the inputs change:
#   camera     FAT32, 32 KiB clusters, camera folders, photos, MPOs and clips, fragmented
#              (2080 MiB: a little over 2 GiB, since FAT32 needs 65525 clusters; a smaller
#              card gets smaller clusters)
#   formatted  the camera card quick-formatted afterwards (mkfs.fat again over it)
#   phone      FAT32, 16 KiB clusters, a phone's folders and about 20 formats
#   exfat      exFAT, 128 KiB clusters, big fragmented clips
#   deleted    exFAT, 128 KiB clusters, a phone's files, a quarter deleted at the end
#
# The tools, in interleaved rounds (carver, read, photorec, read), the image locked in
# memory and the outputs on a tmpfs, as bench/run.sh runs them; medians over BENCH_PAIRS:
#   kelvarion-carve   --types with every type of its database (--list-types), format ends
#   photorec          the same types in paranoid mode, the whole card, no partition
#   x read            the tool's time over cat IMAGE > /dev/null in the same round
set -euo pipefail
cd "$(dirname "$0")/.."

MISSED=""
NAMES=""
[ "${1:-}" = --missed ] && MISSED=--missed
[ "${1:-}" = --names ] && NAMES=1
BUILD_DIR=${KELVARION_BUILD_DIR:-build}
PAIRS=${BENCH_PAIRS:-3}
if [ -n "${BENCH_QUICK:-}" ]; then
  SCALE=0.15 CAMERA_MIB=${CAMERA_MIB:-320} PHONE_MIB=${PHONE_MIB:-256} EXFAT_MIB=${EXFAT_MIB:-640}
  DELETED_MIB=${DELETED_MIB:-256} OUT=$PWD/bench/out/other-quick
else
  SCALE=1 CAMERA_MIB=${CAMERA_MIB:-2080} PHONE_MIB=${PHONE_MIB:-1536} EXFAT_MIB=${EXFAT_MIB:-4096}
  DELETED_MIB=${DELETED_MIB:-2048} OUT=$PWD/bench/out/other
fi
read -r -a CARDS <<< "${BENCH_CARDS:-camera formatted phone exfat deleted}"
CARVER="$BUILD_DIR/Kelvarion.app/Contents/MacOS/kelvarion-carve"
# PhotoRec's names for the carver's types: its tif covers CR2, its mov the ISO media files
# (MP4, 3GP, M4A, M4V, HEIC, HEIF, CR3), its riff AVI, WAV and WebP
PHOTOREC_TYPES=(jpg tif raf rw2 orf png gif riff mov mkv mpg mp3 flac ogg aif amr)
photorec_cmd="partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable"
for t in "${PHOTOREC_TYPES[@]}"; do photorec_cmd+=",$t,enable"; done
photorec_cmd+=",wholespace,search"

[ "$PAIRS" -ge 1 ] || { echo "BENCH_PAIRS must be at least 1" >&2; exit 2; }
scripts/install-deps.sh
for tool in photorec vmtouch mkfs.fat mkfs.exfat mcopy cjpeg exiftool cwebp heif-enc ffmpeg; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kelvarion-carve >/dev/null
CARVER_TYPES=$("$CARVER" --list-types | cut -f1 | paste -sd, -)
mkdir -p "$OUT"

# ---- the inputs and the cards -----------------------------------------------------------

# the quick mode's inputs are the first of the full set's
INPUTS=$PWD/bench/out/other-inputs
echo "Making the inputs in $INPUTS (once; minutes)" >&2
python3 bench/cards/inputs.py "$INPUTS" "$SCALE" "$OUT/inputs.tsv"

size_of() { case "$1" in camera) echo "$CAMERA_MIB" ;; phone) echo "$PHONE_MIB" ;; exfat) echo "$EXFAT_MIB" ;;
  deleted) echo "$DELETED_MIB" ;; esac; }

# A card is made again when it is missing, when its size changed, or when its builder, the
# inputs' list, an input or the card it is made from ($3) is newer than it.
stale() {
  local image="$OUT/$1.img" key="$2" f
  [ -f "$image" ] && [ -f "${image%.img}.truth" ] && [ "$(cat "$OUT/$1.key" 2>/dev/null)" = "$key" ] || return 0
  for f in bench/cards/{cards,fat32,exfat,volume}.py "$OUT/inputs.tsv" ${3:+"$3"}; do
    [ "$f" -nt "$image" ] && return 0
  done
  [ -z "$(find "$INPUTS" -type f -newer "$image" -print -quit)" ] || return 0
  return 1
}

make_card() {
  local card=$1 key
  if [ "$card" = formatted ]; then
    make_card camera
    key="formatted of $(cat "$OUT/camera.key")"
    stale formatted "$key" "$OUT/camera.img" || return 0
    echo "Making $OUT/formatted.img" >&2
    python3 bench/cards/cards.py formatted "$OUT/camera.img" "$OUT/formatted.img"
  else
    key="$card $(size_of "$card") MiB"
    stale "$card" "$key" || return 0
    echo "Making $OUT/$card.img" >&2
    python3 bench/cards/cards.py "$card" "$OUT/inputs.tsv" "$OUT/$card.img" "$(size_of "$card")"
  fi
  echo "$key" > "$OUT/$card.key"
}

for card in "${CARDS[@]}"; do make_card "$card"; done


# ---- the runs -------------------------------------------------------------------------------

run="$OUT/run"
vmtouch_pid="$OUT/vmtouch.pid"
release() {
  kill "$(cat "$vmtouch_pid" 2>/dev/null)" 2>/dev/null || true
  rm -f "$vmtouch_pid"
  ! mountpoint -q "$run" || umount "$run"
}
trap release EXIT

now() { date +%s.%N; }
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
failed() {
  echo "bench: $1 failed; its output:" >&2
  tail -50 "$2" >&2
  exit 1
}
run_carver() { "$CARVER" --types "$CARVER_TYPES" "$card_image" "$1" > "$1.log" 2>&1 || failed kelvarion-carve "$1.log"; }
run_photorec() {
  mkdir -p "$1"
  (cd "$1" && photorec /log /d "$1/out" /cmd "$card_image" "$photorec_cmd" < /dev/null > "$1.log" 2>&1) ||
    failed photorec "$1.log"
}
read_card() { cat "$card_image" > /dev/null; }

# ---- --names: the card's folders, the carver alone ------------------------------------------

carve_json() { "$CARVER" --json --types "$CARVER_TYPES" "$1" "$2" > "$3" 2> "$2.log" || failed kelvarion-carve "$2.log"; }
if [ -n "$NAMES" ]; then
  for card in "${CARDS[@]}"; do
    dir="$OUT/names-$card"
    rm -rf "$dir"
    mkdir -p "$dir"
    # The same card with its partition table and boot sectors zeroed: no volume, carving alone.
    # Both copies are made alike (a hole reads faster than zeros on the disk).
    cp --sparse=always "$OUT/$card.img" "$dir/card.img"
    cp --sparse=always "$OUT/$card.img" "$dir/bare.img"
    dd if=/dev/zero of="$dir/bare.img" bs=64K count=66 conv=notrunc status=none
    : > "$dir/times"
    for pair in $(seq "$PAIRS"); do
      echo "$card: round $pair of $PAIRS" >&2
      rm -rf "$dir/out" "$dir/bare"
      cat "$dir/card.img" "$dir/bare.img" > /dev/null
      t=$(timed carve_json "$dir/card.img" "$dir/out" "$dir/out.json")
      b=$(timed carve_json "$dir/bare.img" "$dir/bare" /dev/null)
      echo "$pair $t $b" >> "$dir/times"
    done
    echo "== $card ($(( $(stat -c %s "$OUT/$card.img") / 1048576 )) MiB): $(python3 bench/cards/names.py \
      "$OUT/$card.truth" "$dir/out.json" "$dir/out" "$dir/times")"
    rm -rf "$dir/out" "$dir/bare" "$dir/card.img" "$dir/bare.img"
  done
  exit 0
fi

for card in "${CARDS[@]}"; do
  card_image="$OUT/$card.img"
  truth="$OUT/$card.truth"
  card_mib=$(( $(stat -c %s "$card_image") / 1048576 ))
  tmpfs_mib=${BENCH_TMPFS_MIB:-$((card_mib * 5 / 4))}
  release
  rm -rf "$run"
  mkdir -p "$run"
  available_mib=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
  [ "$available_mib" -gt $((tmpfs_mib + card_mib)) ] ||
    { echo "bench: $available_mib MiB free, the $card card and a $tmpfs_mib MiB tmpfs need more" >&2; exit 1; }
  mount -t tmpfs -o size="${tmpfs_mib}m",mode=0700 kelvarion-bench "$run" ||
    { echo "bench: cannot mount a tmpfs on $run (run as root)" >&2; exit 1; }
  vmtouch -q -d -w -l -m 64G -P "$vmtouch_pid" "$card_image"
  : > "$OUT/$card.times"
  for pair in $(seq "$PAIRS"); do
    echo "$card: round $pair of $PAIRS" >&2
    for tool in carver photorec; do
      dir="$run/$tool"
      rm -rf "$dir" "$dir.log"
      t=$(timed "run_$tool" "$dir")
      if [ "$pair" -eq 1 ]; then
        if [ "$tool" = carver ]; then
          python3 bench/cards/score.py carved kelvarion-carve "$truth" "$OUT/$card.carver.json" "$dir" --log "$dir.log"
        else
          python3 bench/cards/score.py carved photorec "$truth" "$OUT/$card.photorec.json" "$dir"/out.*
        fi
      fi
      rm -rf "$dir"
      r=$(timed read_card)
      label=$([ "$tool" = carver ] && echo kelvarion-carve || echo photorec)
      echo "$pair $label $t $r" >> "$OUT/$card.times"
    done
  done
  release
  {
    echo
    echo "== $card: $card_mib MiB card ($OUT/$card.img); medians of $PAIRS interleaved rounds"
    python3 bench/cards/score.py report "$truth" "$OUT/$card.times" "$OUT/$card.carver.json" \
      "$OUT/$card.photorec.json" "$CARVER" "$CARVER_TYPES" $MISSED
  } | tee "$OUT/$card.report"
done
echo
echo "kelvarion-carve --types $CARVER_TYPES (format ends)"
echo "photorec /cmd IMAGE $photorec_cmd"
echo "exact: carved files equal byte for byte to a placed file whose bytes are all on the card;"
echo "x read: the tool's time over cat IMAGE > /dev/null in the same round (1.00 = as fast)"
