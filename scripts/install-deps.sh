#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Kelvarion needs.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format
  # libraries
  qt6-base-dev qt6-image-formats-plugins libgl-dev libexiv2-dev nlohmann-json3-dev
  # libjpeg-turbo: the scan decodes a JPEG put together from two fragments before it keeps it
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the preview helper: HEIC/HEIF and clips (the -dev packages pull in the run-time libraries)
  libheif-dev libheif1 libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # run time: drive listing, elevation, desktop integration
  util-linux pkexec xdg-utils
  # polkitd ships the DTD the action file is checked against; xhost lets the elevated
  # window into XWayland; xmessage is the launcher's last-resort alert dialog
  polkitd x11-xserver-utils x11-utils
  # tests: offscreen and Xvfb windows, fuzzers and sanitizers, image tools, validators
  # (ffmpeg: the preview tests' reference frames and the preview benchmark's inputs;
  # webp and libheif-examples remake the preview fixtures)
  xvfb xauth imagemagick ffmpeg webp libheif-examples mtools fdisk e2fsprogs clang libclang-rt-14-dev libxml2-utils desktop-file-utils
  # tests: moving files onto an exFAT volume mounted through FUSE; an NTFS image mounted
  # through FUSE (mkntfs, ntfs-3g) as a destination that writes into the image it lies on
  exfat-fuse exfatprogs fuse3 ntfs-3g
  # tests and benchmark: the failing-card file system (libfuse3)
  libfuse3-dev
  # tests: the imaging map is read back by ddrescuelog
  gddrescue
  # tests: FAT12/16/32 cards made and quick-formatted again for the reader of what their file
  # systems still hold
  dosfstools
  # tests of the Debian package: cpack's dependency search (dpkg-shlibdeps, file), the
  # metainfo validator, man, and the Debian policy checker
  dpkg-dev file appstream man-db lintian
  # tests: carved clips must decode to their last frame
  ffmpeg
  # benchmark peers (PhotoRec comes with testdisk)
  foremost testdisk
  # benchmark: peak memory of a run (/usr/bin/time), the card image locked in memory
  time vmtouch
  # benchmark: the failing-card run's comparison of carved files
  python3
  # benchmark: cards of other encoders' files (bench/other_cards.sh): FAT32 volumes, JPEGs
  # of libjpeg-turbo's cjpeg with a camera's Exif, real pictures and sounds of Debian's own
  dosfstools libjpeg-turbo-progs libimage-exiftool-perl desktop-base sound-theme-freedesktop
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
