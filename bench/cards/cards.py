#!/usr/bin/env python3
"""Lays out a benchmark card the way its users fill it, with a ground truth.

    bench/cards/cards.py CARD INPUTS.tsv IMAGE [SIZE_MIB]
    bench/cards/cards.py formatted CAMERA.img IMAGE      (the camera card, quick-formatted)

CARD is one of:
  camera    FAT32, 32 KiB clusters: DCIM/100CANON, 101_FUJI (MPOs of both byte orders),
            102MSDCF, 103OLYMP and PRIVATE/M4ROOT/CLIP, photos and clips
  phone     FAT32, 16 KiB clusters: camera, screenshots, downloads, music, recordings, chats
  exfat     exFAT, 128 KiB clusters: big clips of action and video cameras, and photos
  deleted   exFAT, 128 KiB clusters: a phone's photos and clips, a quarter deleted at the end
The card image has an MBR with one partition at 4 MiB, made by mkfs.fat or mkfs.exfat; the
files then go in through this system's own FAT32 and exFAT writers, session after session:
files written until the card is so full, some deleted (their entries marked, their clusters
freed, their bytes left), and the next files put first-fit into the gaps, so that they are
fragmented as on a card that was used. "formatted" copies the camera card and runs mkfs.fat
over its partition again: FAT and root folder cleared, the sub-folders' clusters kept.

Beside IMAGE goes IMAGE minus .img plus .truth (tab-separated, one line per placed file):
  path on the card, bytes, SHA-256, type, kind (encoder or source), state (live, deleted,
  formatted), intact (1: all its bytes are still on the card), fragmented (0/1), first
  cluster, first sector, fragments (first-last sectors of the image, comma-separated),
  time (created = modified, local time as the card stores it), the input file.
The same inputs give the same card: a FAT card byte for byte, an exFAT card but for the
volume serial number that mkfs.exfat draws. Before the truth is written the card is
checked: fsck of the volume, every live file read back through mtools or the exFAT FUSE
driver, every intact file's fragments read from the image, each against its SHA-256.
"""
import contextlib
import datetime
import hashlib
import os
import random
import subprocess
import sys
import tempfile

from exfat import Exfat
from fat32 import Fat32
from volume import SECTOR, Placed

PARTITION_SECTOR = 8192   # 4 MiB, where SD cards put their first partition

# (pattern of the path, kind, weight); {n} counts per folder, {t} is the file's time, {EXT}
# and {ext} its extension.
CAMERA = [
    ("DCIM/100CANON/IMG_{n:04d}.JPG", "jpg-camera-exif", 40),
    ("DCIM/100CANON/MVI_{n:04d}.MOV", "mov-h264-aac", 3),
    ("DCIM/100CANON/MVI_{n:04d}.MOV", "mov-mjpeg-pcm", 2),
    ("DCIM/101_FUJI/DSCF{n:04d}.JPG", "jpg-camera-exif", 10),
    ("DCIM/101_FUJI/DSCF{n:04d}.MPO", "mpo-II", 6),
    ("DCIM/101_FUJI/DSCF{n:04d}.MPO", "mpo-MM", 6),
    ("DCIM/101_FUJI/DSCF{n:04d}.AVI", "avi-mjpeg-pcm", 2),
    ("DCIM/102MSDCF/DSC{n:05d}.JPG", "jpg-camera-exif", 10),
    ("PRIVATE/M4ROOT/CLIP/C{n:04d}.MP4", "mp4-XAVC", 2),
    ("DCIM/103OLYMP/P{n:07d}.JPG", "sample/jpg", 2),
    ("DCIM/103OLYMP/P{n:07d}.JPG", "fixture/jpg", 2),
]
PHONE = [
    ("DCIM/Camera/IMG_{t:%Y%m%d_%H%M%S}.jpg", "jpg-phone-exif", 40),
    ("DCIM/Camera/IMG_{t:%Y%m%d_%H%M%S}.heic", "heic-x265", 4),
    ("DCIM/Camera/VID_{t:%Y%m%d_%H%M%S}.mp4", "mp4-isom-h264", 5),
    ("DCIM/Camera/VID_{t:%Y%m%d_%H%M%S}.mp4", "mp4-hevc", 2),
    ("Pictures/Screenshots/Screenshot_{t:%Y%m%d-%H%M%S}.png", "png-imagemagick", 4),
    ("Pictures/Edited/edit_{n:03d}.png", "png-ffmpeg", 2),
    ("Pictures/Telegram/IMG_{n:04d}.webp", "webp-lossy", 4),
    ("Pictures/Telegram/IMG_{n:04d}.webp", "webp-lossless", 2),
    ("Pictures/Telegram/GIF_{n:04d}.gif", "gif-imagemagick", 2),
    ("Pictures/Telegram/GIF_{n:04d}.gif", "gif-ffmpeg", 1),
    ("Pictures/Wallpapers/wallpaper_{n:02d}.{ext}", "desktop-base", 2),
    ("Download/photo_{n:03d}.avif", "avif-aom", 4),
    ("Download/scan_{n:03d}.tif", "tif-LE-lzw", 1),
    ("Download/scan_{n:03d}.tif", "tif-BE-zip", 1),
    ("Download/image_{n:03d}.jpg", "jpg-imagemagick", 3),
    ("Download/image_{n:03d}.jpg", "jpg-ffmpeg", 3),
    ("Download/image_{n:03d}.jpg", "jpg-cjpeg-progressive", 3),
    ("Download/image_{n:03d}.jpg", "jpg-cjpeg-restart", 2),
    ("Download/image_{n:03d}.jpg", "jpg-jfif-com-exif", 2),
    ("Download/file_{n:03d}.{ext}", "fixture", 3),
    ("Download/file_{n:03d}.{ext}", "sample", 1),
    ("Download/video_{n:03d}.mkv", "mkv-h264-opus", 1),
    ("Download/video_{n:03d}.mkv", "mkv-hevc-vorbis", 1),
    ("Download/video_{n:03d}.avi", "avi-mpeg4-mp3", 1),
    ("Download/video_{n:03d}.mpg", "mpg-mpeg2", 1),
    ("Download/video_{n:03d}.m4v", "m4v-h264", 1),
    ("WhatsApp/Media/WhatsApp Video/VID-{t:%Y%m%d}-WA{n:04d}.mp4", "mp4-mp42", 2),
    ("WhatsApp/Media/WhatsApp Video/VID-{t:%Y%m%d}-WA{n:04d}.mp4", "mp4-iso5", 2),
    ("Movies/clip_{n:03d}.mp4", "mp4-MSNV", 1),
    ("Movies/clip_{n:03d}.mp4", "mp4-mpeg4", 1),
    ("Movies/clip_{n:03d}.3gp", "3gp-h263", 2),
    ("Music/Various/Track {n:02d}.mp3", "mp3-id3v24", 2),
    ("Music/Various/Track {n:02d}.mp3", "mp3-id3v23", 2),
    ("Music/Various/Track {n:02d}.mp3", "mp3-no-id3", 2),
    ("Music/Various/Track {n:02d}.flac", "flac-ffmpeg", 2),
    ("Music/Various/Track {n:02d}.ogg", "ogg-vorbis", 2),
    ("Music/Various/Track {n:02d}.opus", "opus-ogg", 2),
    ("Music/Various/Track {n:02d}.m4a", "m4a-aac", 2),
    ("Recordings/Recording_{n:03d}.wav", "wav-pcm16", 2),
    ("Recordings/Recording_{n:03d}.aiff", "aiff-pcm16be", 2),
    ("Recordings/Recording_{n:03d}.aifc", "aifc-sowt", 1),
    ("Notifications/sound_{n:02d}.ogg", "sound-theme", 2),
]
EXFAT = [
    ("DCIM/100GOPRO/GX01{n:04d}.MP4", "mp4-h264-big", 3),
    ("DCIM/100GOPRO/GOPR{n:04d}.JPG", "jpg-camera-exif", 20),
    ("PRIVATE/M4ROOT/CLIP/C{n:04d}.MP4", "mp4-XAVC-big", 2),
    ("PRIVATE/M4ROOT/CLIP/C{n:04d}.MP4", "mp4-XAVC", 2),
    ("DCIM/100MSDCF/DSC{n:05d}.JPG", "jpg-camera-exif", 20),
    ("DCIM/101CANON/MVI_{n:04d}.MOV", "mov-h264-big", 2),
    ("DCIM/101CANON/MVI_{n:04d}.MOV", "mov-h264-aac", 3),
    ("DCIM/101CANON/IMG_{n:04d}.JPG", "jpg-camera-exif", 10),
]
DELETED = [
    ("DCIM/Camera/IMG_{t:%Y%m%d_%H%M%S}.jpg", "jpg-phone-exif", 30),
    ("DCIM/Camera/IMG_{t:%Y%m%d_%H%M%S}.heic", "heic-x265", 4),
    ("DCIM/Camera/VID_{t:%Y%m%d_%H%M%S}.mp4", "mp4-isom-h264", 4),
    ("DCIM/Camera/VID_{t:%Y%m%d_%H%M%S}.mp4", "mp4-h264-big", 1),
    ("DCIM/100APPLE/IMG_{n:04d}.MOV", "mov-h264-aac", 3),
    ("DCIM/100APPLE/IMG_{n:04d}.JPG", "jpg-camera-exif", 15),
    ("DCIM/100APPLE/IMG_{n:04d}.MPO", "mpo-II", 2),
    ("DCIM/100APPLE/IMG_{n:04d}.MPO", "mpo-MM", 2),
    ("Pictures/Screenshots/Screenshot_{t:%Y%m%d-%H%M%S}.png", "png-imagemagick", 3),
]

# name: file system, cluster bytes, label, sources, fill after each session, share of the
# live files deleted after each session (the last one: before the card is taken out)
CARDS = {
    "camera": ("fat32", 32768, "CANON_DC", CAMERA, [0.3, 0.5, 0.7, 0.85, 0.95], [0.12, 0.12, 0.12, 0.12, 0]),
    "phone": ("fat32", 16384, "PHONE", PHONE, [0.35, 0.6, 0.8, 0.95], [0.15, 0.15, 0.15, 0]),
    "exfat": ("exfat", 131072, "CAMCORDER", EXFAT, [0.4, 0.65, 0.85, 0.95], [0.2, 0.2, 0.2, 0]),
    "deleted": ("exfat", 131072, "PHONE_EX", DELETED, [0.5, 0.85, 0.9], [0.15, 0.15, 0.25]),
}
START = datetime.datetime(2025, 5, 3, 9, 12, 4)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


@contextlib.contextmanager
def loop(image, read_only=True):
    """The partition of the image as a loop device."""
    size = os.path.getsize(image) - PARTITION_SECTOR * SECTOR
    device = subprocess.run(["losetup", "-f", "--show", *(["-r"] if read_only else []), "-o",
                             str(PARTITION_SECTOR * SECTOR), "--sizelimit", str(size), image],
                            check=True, capture_output=True, text=True).stdout.strip()
    try:
        yield device
    finally:
        run("losetup", "-d", device)


def mkfs(fs, image, cluster, label):
    if fs == "fat32":
        run("mkfs.fat", "-F", "32", "-S", "512", "-s", str(cluster // SECTOR), "-n", label, "-i", "4b454c56",
            "--invariant", "--offset", str(PARTITION_SECTOR), "-h", str(PARTITION_SECTOR), image)
    else:
        with loop(image, read_only=False) as device:
            run("mkfs.exfat", "-c", str(cluster), "-L", label, device)


def new_image(path, size, fs):
    with open(path, "wb") as f:
        f.truncate(size)
    kind = "c" if fs == "fat32" else "7"
    table = f"label: dos\nlabel-id: 0x4b454c56\nstart={PARTITION_SECTOR}, type={kind}\n"
    subprocess.run(["sfdisk", "-q", path], input=table, text=True, check=True, stdout=subprocess.DEVNULL)


class Pools:
    """The inputs of each kind, in order; each is used once on a card."""

    def __init__(self, inputs_tsv):
        self.files = {}
        with open(inputs_tsv) as f:
            for line in f:
                if not line.startswith("#"):
                    path, kind_type, kind = line.rstrip("\n").split("\t")
                    self.files.setdefault(kind, []).append((path, kind_type))

    def take(self, spec):
        """The next input of a kind ("fixture"), or of a kind and type ("fixture/jpg")."""
        kind, _, want = spec.partition("/")
        for i, (_, kind_type) in enumerate(self.files.get(kind, [])):
            if not want or kind_type == want:
                return self.files[kind].pop(i)
        return None


def fill(volume, pools, sources, target, rng, clock, counters, placed):
    """Writes files until `target` of the card is used (or the inputs run out)."""
    heap = volume.heap
    sources = list(sources)
    while sources and heap.count - heap.free_clusters() < target * heap.count:
        pattern, kind, _ = rng.choices(sources, weights=[s[2] for s in sources])[0]
        taken = pools.take(kind)
        if taken is None:
            sources = [s for s in sources if s[1] != kind]
            continue
        path, kind_type = taken
        size = os.path.getsize(path)
        if heap.clusters_for(size) > heap.free_clusters() - 8:
            continue
        clock[0] += datetime.timedelta(seconds=rng.randrange(20, 900))
        folder = pattern.rpartition("/")[0]
        counters[folder] = counters.get(folder, 0) + 1
        ext = path.rpartition(".")[2]
        name = pattern.format(n=counters[folder], t=clock[0], ext=ext.lower(), EXT=ext.upper())
        with open(path, "rb") as f:
            data = f.read()
        kind = kind.partition("/")[0]
        file = Placed(name, path, kind_type, kind if "-" in kind else f"{kind}-{ext.lower()}",
                      len(data), hashlib.sha256(data).hexdigest(), [], clock[0])
        volume.add(file, data)
        placed.append(file)
    return sources


def cluster_for(fs, cluster, size):
    """The card's cluster size, smaller on a card too small for FAT32 with it (the quick mode's)."""
    while fs == "fat32" and (size - PARTITION_SECTOR * SECTOR) // cluster < 65600 and cluster > SECTOR:
        cluster //= 2
    return cluster


def lay_out(card, inputs_tsv, image, size):
    fs, cluster, label, sources, fills, deletions = CARDS[card]
    cluster = cluster_for(fs, cluster, size)
    new_image(image, size, fs)
    mkfs(fs, image, cluster, label)
    rng = random.Random(card)
    pools = Pools(inputs_tsv)
    fd = os.open(image, os.O_RDWR)
    try:
        volume = (Fat32 if fs == "fat32" else Exfat)(fd, PARTITION_SECTOR * SECTOR)
        clock, counters, placed = [START], {}, []
        for target, share in zip(fills, deletions):
            sources = fill(volume, pools, sources, target, rng, clock, counters, placed)
            live = [f for f in placed if f.state == "live"]
            for file in rng.sample(live, round(share * len(live))):
                volume.delete(file)
            clock[0] += datetime.timedelta(days=rng.randrange(1, 20))
        volume.flush()
    finally:
        os.close(fd)
    used = volume.heap.count - volume.heap.free_clusters()
    print(f"{card}: {len(placed)} files placed, {used / volume.heap.count:.0%} of the card used", file=sys.stderr)
    about = (f"{'FAT32' if fs == 'fat32' else 'exFAT'}, {cluster // 1024} KiB clusters, partition at sector "
             f"{PARTITION_SECTOR}, {used / volume.heap.count:.0%} used")
    return volume.heap, placed, about


def quick_format(camera_image, image):
    """The camera card after a quick format: mkfs.fat over it with the same settings."""
    subprocess.run(["cp", "--sparse=always", camera_image, image], check=True)
    fs, cluster, label, *_ = CARDS["camera"]
    mkfs(fs, image, cluster_for(fs, cluster, os.path.getsize(image)), label)


def read_about(path):
    with open(path) as f:
        return f.readline().removeprefix("# card: ").rstrip("\n")


def read_truth(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]


HEADER = ("path", "bytes", "sha256", "type", "kind", "state", "intact", "fragmented", "first_cluster",
          "first_sector", "fragments", "time", "input")


def truth_rows(heap, placed, fs):
    zone = "+02:00" if fs == "exfat" else ""   # FAT stores local time without a zone
    for f in placed:
        fragments = heap.fragments(f)
        yield [f.path, str(f.size), f.sha256, f.type, f.kind, f.state, "1" if heap.intact(f) else "0",
               "1" if len(fragments) > 1 else "0", str(f.clusters[0]), str(fragments[0][0]),
               ",".join(f"{a}-{b}" for a, b in fragments), f.time.strftime("%Y-%m-%d %H:%M:%S") + zone, f.source]


def write_truth(path, about, rows):
    with open(path + ".partial", "w") as f:
        f.write(f"# card: {about}\n# " + "\t".join(HEADER) + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    os.rename(path + ".partial", path)


def sha_of_fragments(image, fragments, size):
    h = hashlib.sha256()
    with open(image, "rb") as f:
        for part in fragments.split(","):
            first, last = map(int, part.split("-"))
            f.seek(first * SECTOR)
            chunk = f.read(min(size, (last - first + 1) * SECTOR))
            h.update(chunk)
            size -= len(chunk)
    return h.hexdigest()


def check(image, rows, fs):
    """The card against its truth: the volume's fsck, the live files through a real reader,
    the intact files' fragments from the image."""
    for row in rows:
        if row[6] == "1" and sha_of_fragments(image, row[10], int(row[1])) != row[2]:
            raise SystemExit(f"cards: {row[0]} is not where the truth says")
    live = {r[0]: r[2] for r in rows if r[5] == "live"}
    if not live:
        return
    with loop(image) as device, tempfile.TemporaryDirectory() as tmp:
        if fs == "fat32":
            run("fsck.fat", "-n", device)
            mounted = os.path.join(tmp, "copy")
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            subprocess.run(["mcopy", "-s", "-n", "-i", f"{image}@@{PARTITION_SECTOR * SECTOR}", "::/", mounted],
                           check=True, env=env, stdout=subprocess.DEVNULL)
            read_back(mounted, live)
        else:
            run("fsck.exfat", "-n", device)
            run("mount.exfat-fuse", "-o", "ro", device, tmp)
            try:
                read_back(tmp, live)
            finally:
                run("umount", tmp)


def read_back(root, live):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = hashlib.file_digest(f, "sha256").hexdigest()
    if found != live:
        wrong = sorted(set(found.items()) ^ set(live.items()))[:5]
        raise SystemExit(f"cards: the file system does not hold what the truth says, e.g. {wrong}")


def main():
    if sys.argv[1] == "formatted":
        camera_image, image = sys.argv[2], sys.argv[3]
        quick_format(camera_image, image)
        rows = read_truth(camera_image[:-4] + ".truth")
        about = read_about(camera_image[:-4] + ".truth") + ", then quick-formatted"
        for row in rows:
            row[5] = "formatted" if row[5] == "live" else row[5]
        check(image, rows, "fat32")
    else:
        card, inputs_tsv, image = sys.argv[1:4]
        size = int(sys.argv[4] if len(sys.argv) > 4 else 2048) * 1024 * 1024
        heap, placed, about = lay_out(card, inputs_tsv, image, size)
        rows = list(truth_rows(heap, placed, CARDS[card][0]))
        check(image, rows, CARDS[card][0])
    write_truth(image[:-4] + ".truth", about, rows)


if __name__ == "__main__":
    main()
