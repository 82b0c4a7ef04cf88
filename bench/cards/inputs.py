#!/usr/bin/env python3
"""Makes the files the benchmark cards are built from, with many real encoders.

    bench/cards/inputs.py OUTDIR SCALE LISTING

Every file is made by a program of a Debian package (ffmpeg with its encoders, libjpeg-turbo's
cjpeg, ImageMagick, exiftool, cwebp, heif-enc), or is a real file of the project's fixtures and
samples or of Debian's desktop-base and sound-theme-freedesktop. Each made file differs from
every other (its own crop, hue and noise seed, its own length), so that a carved file names one
placed file. SCALE multiplies the counts of made files (a smaller SCALE makes the first files
of a larger one); the real files come once. LISTING lists them: path, type, kind (the type
and the encoder or source). Seeds and lengths come from each file's number alone.
"""
import concurrent.futures
import hashlib
import os
import random
import subprocess
import sys
import tempfile

import jpeg_layout

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(ROOT, "resources", "sample")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
DESKTOP_BASE = "/usr/share/desktop-base"
SOUND_THEME = "/usr/share/sounds/freedesktop/stereo"

# Photos whose pixels the made pictures start from, and cameras' photos whose Exif (with its
# thumbnail) the camera-like JPEGs carry.
SOURCES = [os.path.join(SAMPLE, n) for n in (
    "ia-Canon_40D.jpg", "ia-exif-org-nikon-e950.jpg", "ia-exif-org-fujifilm-dx10.jpg",
    "ia-exif-org-kodak-dc240.jpg", "ia-exif-org-olympus-c960.jpg", "ia-exif-org-sony-powershota5.jpg",
    "ia-mobile-jolla.jpg")]
EXIF_SOURCES = [os.path.join(SAMPLE, n) for n in (
    "ia-Canon_40D.jpg", "ia-exif-org-nikon-e950.jpg", "ia-exif-org-fujifilm-dx10.jpg",
    "ia-exif-org-kodak-dc240.jpg", "ia-exif-org-olympus-c960.jpg")] + [
    os.path.join(FIXTURES, "jpg", "ia-Samsung_Digimax_i50_MP3.jpg"), os.path.join(SAMPLE, "ia-mobile-jolla.jpg")]
PHONE_EXIF = os.path.join(SAMPLE, "ia-mobile-jolla.jpg")


def run(args, stdin=None, stdout=subprocess.DEVNULL):
    done = subprocess.run(args, input=stdin, stdout=stdout, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def frame(i, width, height, noise=12):
    """One picture as PPM: a crop of a real photo, scaled, its hue turned, with film grain."""
    rng = random.Random(i)
    src = SOURCES[i % len(SOURCES)]
    zoom = 0.6 + 0.4 * rng.random()
    x, y = rng.random() * (1 - zoom), rng.random() * (1 - zoom)
    vf = (f"crop=iw*{zoom:.3f}:ih*{zoom:.3f}:iw*{x:.3f}:ih*{y:.3f},scale={width}:{height},"
          f"hue=h={rng.randrange(360)},noise=alls={noise}:allf=u:all_seed={i}")
    return run(["ffmpeg", "-v", "error", "-i", src, "-vf", vf, "-frames:v", "1", "-f", "image2pipe",
                "-c:v", "ppm", "-"], stdout=subprocess.PIPE)


def screen(i, width, height):
    """A screenshot-like picture as PPM: flat colours, text-like detail, no grain."""
    return run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=s={width}x{height}:r=1",
                "-ss", str(i % 50), "-vf", f"hue=h={i * 37 % 360}", "-frames:v", "1", "-f", "image2pipe",
                "-c:v", "ppm", "-"], stdout=subprocess.PIPE)


def cjpeg(ppm, out, *options):
    with open(out, "wb") as f:
        f.write(run(["cjpeg", *options], stdin=ppm, stdout=subprocess.PIPE))


def exif_from(src, out, drop_jfif):
    """Copies a camera's Exif (and thumbnail) into out; without JFIF the Exif comes first."""
    run(["exiftool", "-q", "-q", "-overwrite_original", "-TagsFromFile", src, "-all:all",
         *(["-JFIF:all="] if drop_jfif else []), out])


# ---- photos -------------------------------------------------------------------------------

def camera_jpeg(i, out):
    cjpeg(frame(i, 4000, 3000), out, "-quality", "94")
    exif_from(EXIF_SOURCES[i % len(EXIF_SOURCES)], out, drop_jfif=True)


def phone_jpeg(i, out):
    cjpeg(frame(i, 4000, 3000, noise=12), out, "-quality", "93")
    exif_from(PHONE_EXIF, out, drop_jfif=True)


def progressive_jpeg(i, out):
    cjpeg(frame(i, 2400, 1600), out, "-quality", "88", "-progressive")
    exif_from(EXIF_SOURCES[i % len(EXIF_SOURCES)], out, drop_jfif=False)


def restart_jpeg(i, out):
    cjpeg(frame(i, 2400, 1600), out, "-quality", "90", "-restart", "4", "-optimize")


def jfif_com_exif_jpeg(i, out):
    with tempfile.NamedTemporaryFile(suffix=".jpg") as plain:
        cjpeg(frame(i, 2400, 1600), plain.name, "-quality", "90")
        with open(out, "wb") as f:
            f.write(run(["wrjpgcom", "-comment", f"picture {i}", plain.name], stdout=subprocess.PIPE))
    exif_from(EXIF_SOURCES[i % len(EXIF_SOURCES)], out, drop_jfif=False)
    jpeg_layout.reorder(out, ["APP0", "COM", "APP1"])


def imagemagick_jpeg(i, out):
    run(["convert", "ppm:-", "-quality", "90", "-sampling-factor", "2x1", out], stdin=frame(i, 2048, 1536))


def ffmpeg_jpeg(i, out):
    run(["ffmpeg", "-v", "error", "-f", "ppm_pipe", "-i", "-", "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p",
         "-y", out], stdin=frame(i, 1920, 1280))


def mpo(order):
    def make(i, out):
        with tempfile.TemporaryDirectory() as tmp:
            left, right = os.path.join(tmp, "l.jpg"), os.path.join(tmp, "r.jpg")
            cjpeg(frame(i, 2400, 1600), left, "-quality", "90")
            exif_from(EXIF_SOURCES[i % len(EXIF_SOURCES)], left, drop_jfif=True)
            cjpeg(frame(i + 100000, 2400, 1600), right, "-quality", "90")
            jpeg_layout.strip_app(right)
            jpeg_layout.write_mpo(out, [left, right], order)
    return make


def png_screen(i, out):
    run(["convert", "ppm:-", out], stdin=screen(i, 1920, 1080))


def png_ffmpeg(i, out):
    run(["ffmpeg", "-v", "error", "-f", "ppm_pipe", "-i", "-", "-c:v", "png", "-y", out], stdin=frame(i, 1024, 768, 4))


def gif_im(i, out):
    run(["convert", "ppm:-", "-colors", "128", out], stdin=frame(i, 800, 600, 0))


def gif_ffmpeg(i, out):
    # a finite source: the palette is made once the frames are all in
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=1",
         "-vf", f"hue=h={i * 41 % 360},noise=alls=4:all_seed={i},split[a][b];[a]palettegen[p];[b][p]paletteuse",
         "-y", out])


def webp(lossless):
    def make(i, out):
        with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
            ppm.write(screen(i, 1600, 1000) if lossless else frame(i, 2000, 1500, 6))
            ppm.flush()
            run(["cwebp", "-quiet", *(["-lossless"] if lossless else ["-q", "80"]), ppm.name, "-o", out])
    return make


def heif(avif):
    def make(i, out):
        with tempfile.NamedTemporaryFile(suffix=".jpg") as jpg:
            cjpeg(frame(i, 2000, 1500, 6), jpg.name, "-quality", "95")
            run(["heif-enc", "-q", "60", *(["-A", "-p", "speed=8"] if avif else []), jpg.name, "-o", out])
    return make


def tiff(endian, compress):
    def make(i, out):
        run(["convert", "ppm:-", "-endian", endian, "-compress", compress, out], stdin=frame(i, 1600, 1200, 4))
    return make


# ---- clips --------------------------------------------------------------------------------

def seconds(i, low, high):
    return low + random.Random(i * 7919).random() * (high - low)


def clip(video, audio, size, fps, low, high, *extra, pattern="testsrc2", grain=10):
    """A clip of a test pattern with grain (so that the encoder spends its bitrate), of
    low..high seconds, with a tone and noise as sound; video or audio may be None."""
    def make(i, out):
        length = f"{seconds(i, low, high):.2f}"
        args, graph, maps = ["ffmpeg", "-v", "error", "-y"], [], []
        if video:
            args += ["-f", "lavfi", "-i", f"{pattern}=s={size}:r={fps}"]
            graph.append(f"[0:v]hue=h={i * 29 % 360},noise=alls={grain}:allf=t+u:all_seed={i}[v]")
            maps += ["-map", "[v]"]
        if audio:
            first = 1 if video else 0
            args += ["-f", "lavfi", "-i", f"sine=f={200 + i * 7 % 600}:sample_rate=48000",
                     "-f", "lavfi", "-i", f"anoisesrc=a=0.02:seed={i}:sample_rate=48000"]
            graph.append(f"[{first}:a][{first + 1}:a]amix=inputs=2,aformat=channel_layouts=stereo[a]")
            maps += ["-map", "[a]"]
        args += ["-filter_complex", ";".join(graph), *maps, "-t", length, *(video or []), *(audio or []), *extra, out]
        run(args)
    return make


H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
HEVC = ["-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params", "log-level=error"]
MJPEG = ["-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p"]
AAC = ["-c:a", "aac", "-b:a", "128k"]
PCM = ["-c:a", "pcm_s16le"]


def sound(codec, low, high, *extra):
    return clip(None, codec, None, None, low, high, *extra)


# name, type, extension, count at scale 1, maker
MADE = [
    ("jpg-camera-exif", "jpg", "jpg", 420, camera_jpeg),
    ("jpg-phone-exif", "jpg", "jpg", 240, phone_jpeg),
    ("jpg-cjpeg-progressive", "jpg", "jpg", 50, progressive_jpeg),
    ("jpg-cjpeg-restart", "jpg", "jpg", 40, restart_jpeg),
    ("jpg-jfif-com-exif", "jpg", "jpg", 40, jfif_com_exif_jpeg),
    ("jpg-imagemagick", "jpg", "jpg", 40, imagemagick_jpeg),
    ("jpg-ffmpeg", "jpg", "jpg", 40, ffmpeg_jpeg),
    ("mpo-II", "mpo", "mpo", 36, mpo("II")),
    ("mpo-MM", "mpo", "mpo", 36, mpo("MM")),
    ("png-imagemagick", "png", "png", 30, png_screen),
    ("png-ffmpeg", "png", "png", 15, png_ffmpeg),
    ("gif-imagemagick", "gif", "gif", 20, gif_im),
    ("gif-ffmpeg", "gif", "gif", 10, gif_ffmpeg),
    ("webp-lossy", "webp", "webp", 30, webp(False)),
    ("webp-lossless", "webp", "webp", 10, webp(True)),
    ("heic-x265", "heic", "heic", 25, heif(False)),
    ("avif-aom", "avif", "avif", 25, heif(True)),
    ("tif-LE-lzw", "tif", "tif", 10, tiff("LSB", "lzw")),
    ("tif-BE-zip", "tif", "tif", 10, tiff("MSB", "zip")),
    # camera clips
    ("mov-h264-aac", "mov", "mov", 14, clip(H264 + ["-b:v", "16M"], AAC, "1920x1080", 30, 6, 16)),
    ("mov-mjpeg-pcm", "mov", "mov", 8, clip(MJPEG, PCM, "640x480", 30, 4, 10)),
    ("avi-mjpeg-pcm", "avi", "avi", 8, clip(MJPEG, PCM, "640x480", 30, 4, 10)),
    ("mp4-XAVC", "mp4", "mp4", 8, clip(H264 + ["-b:v", "20M"], AAC, "1920x1080", 30, 5, 12, "-brand", "XAVC")),
    # phone clips and other encoders' clips
    ("mp4-isom-h264", "mp4", "mp4", 20, clip(H264 + ["-b:v", "12M"], AAC, "1280x720", 30, 5, 15)),
    ("mp4-mp42", "mp4", "mp4", 8, clip(H264 + ["-b:v", "6M"], AAC, "1280x720", 30, 4, 10, "-brand", "mp42")),
    ("mp4-iso5", "mp4", "mp4", 8, clip(H264 + ["-b:v", "6M"], AAC, "1280x720", 30, 4, 10, "-brand", "iso5")),
    ("mp4-MSNV", "mp4", "mp4", 6, clip(H264 + ["-b:v", "2M"], AAC, "480x272", 30, 5, 15, "-brand", "MSNV")),
    ("mp4-hevc", "mp4", "mp4", 8, clip(HEVC + ["-b:v", "4M"], AAC, "1280x720", 30, 3, 6)),
    ("mp4-mpeg4", "mp4", "mp4", 6, clip(["-c:v", "mpeg4", "-q:v", "4"], AAC, "640x480", 30, 4, 10)),
    ("3gp-h263", "3gp", "3gp", 8, clip(["-c:v", "h263", "-q:v", "6"], ["-c:a", "aac", "-ac", "1", "-ar", "16000"],
                                      "352x288", 15, 5, 15)),
    ("m4v-h264", "m4v", "m4v", 6, clip(H264 + ["-b:v", "3M"], AAC, "960x540", 30, 4, 10, "-f", "ipod")),
    ("mkv-h264-opus", "mkv", "mkv", 6, clip(H264 + ["-b:v", "5M"], ["-c:a", "libopus"], "1280x720", 30, 4, 10)),
    ("mkv-hevc-vorbis", "mkv", "mkv", 4, clip(HEVC + ["-b:v", "3M"], ["-c:a", "libvorbis"], "960x540", 30, 3, 6)),
    ("avi-mpeg4-mp3", "avi", "avi", 6, clip(["-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "4"], ["-c:a", "libmp3lame"],
                                           "640x480", 25, 4, 10)),
    ("mpg-mpeg2", "mpg", "mpg", 4, clip(["-c:v", "mpeg2video", "-b:v", "6M"], ["-c:a", "mp2"], "720x576", 25, 4, 10,
                                       "-f", "vob")),
    # big clips of an action or video camera, for the exFAT card
    ("mp4-h264-big", "mp4", "mp4", 5, clip(H264 + ["-b:v", "50M"], AAC, "1920x1080", 30, 30, 55)),
    ("mov-h264-big", "mov", "mov", 2, clip(H264 + ["-b:v", "50M"], AAC, "1920x1080", 30, 25, 45)),
    ("mp4-XAVC-big", "mp4", "mp4", 2, clip(H264 + ["-b:v", "50M"], AAC, "1920x1080", 30, 25, 45, "-brand", "XAVC")),
    # sounds
    ("wav-pcm16", "wav", "wav", 10, sound(PCM + ["-ar", "44100"], 10, 40)),
    ("aiff-pcm16be", "aiff", "aiff", 8, sound(["-c:a", "pcm_s16be", "-ar", "44100"], 10, 30)),
    ("aifc-sowt", "aiff", "aifc", 5, sound(["-c:a", "pcm_s16le", "-ar", "44100"], 10, 30, "-f", "aiff")),
    ("flac-ffmpeg", "flac", "flac", 10, sound(["-c:a", "flac"], 15, 60)),
    ("ogg-vorbis", "ogg", "ogg", 10, sound(["-c:a", "libvorbis", "-q:a", "6"], 20, 90)),
    ("opus-ogg", "opus", "opus", 8, sound(["-c:a", "libopus", "-b:a", "128k"], 20, 90)),
    ("mp3-id3v24", "mp3", "mp3", 10, sound(["-c:a", "libmp3lame", "-b:a", "192k"], 30, 120)),
    ("mp3-id3v23", "mp3", "mp3", 6, sound(["-c:a", "libmp3lame", "-b:a", "160k", "-id3v2_version", "3"], 30, 120)),
    ("mp3-no-id3", "mp3", "mp3", 10, sound(["-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0",
                                             "-write_xing", "0"], 30, 120)),
    ("m4a-aac", "m4a", "m4a", 10, sound(AAC + ["-f", "ipod"], 30, 120)),
]


def real_files():
    """The real files, once each: (path, type, kind)."""
    found = []

    def add(pattern_dir, suffixes, kind, kind_type=None):
        if not os.path.isdir(pattern_dir):
            return
        for name in sorted(os.listdir(pattern_dir)):
            path = os.path.realpath(os.path.join(pattern_dir, name))
            ext = name.rsplit(".", 1)[-1].lower()
            if ext in suffixes and os.path.isfile(path) and os.path.getsize(path) > 0:
                found.append((path, kind_type or ext.replace("jpeg", "jpg").replace("oga", "ogg"), kind))

    add(SAMPLE, {"jpg", "tif", "mov", "avi"}, "sample")
    for sub in ("jpg", "tif", "png", "gif", "mov", "avi", "mp4", "mp3", "ogg", "flac", "wav"):
        add(os.path.join(FIXTURES, sub), {sub}, "fixture")
    add(os.path.join(FIXTURES, "preview"), {"png", "gif", "webp", "heic", "wav", "mkv"}, "fixture")
    if os.path.isdir(DESKTOP_BASE):
        for theme in sorted(os.listdir(DESKTOP_BASE)):
            for sub in ("login", "grub"):
                add(os.path.join(DESKTOP_BASE, theme, sub), {"jpg", "png"}, "desktop-base")
    add(SOUND_THEME, {"oga"}, "sound-theme")
    # one copy of each content: themes share their files, the samples some fixtures
    seen, unique = set(), []
    for path, kind_type, kind in found:
        with open(path, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        if digest not in seen:
            seen.add(digest)
            unique.append((path, kind_type, kind))
    return unique


def main():
    out = os.path.abspath(sys.argv[1])
    scale, target = float(sys.argv[2]), sys.argv[3]
    jobs = []
    for kind, kind_type, ext, count, make in MADE:
        os.makedirs(os.path.join(out, kind), exist_ok=True)
        for i in range(max(1, round(count * scale))):
            jobs.append((os.path.join(out, kind, f"{i:04d}.{ext}"), kind_type, kind, make, i))
    # the longest first, so that the pool ends together
    jobs.sort(key=lambda j: 0 if "big" in j[2] else 1)

    def make_one(job):
        path, _, _, make, i = job
        # the unfinished file keeps its extension, which some encoders go by
        partial = os.path.join(os.path.dirname(path), ".partial-" + os.path.basename(path))
        make(i, partial)
        os.rename(partial, path)

    missing = [job for job in jobs if not os.path.exists(job[0])]
    workers = max(1, min(os.cpu_count() or 2, 12) // 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for done, _ in enumerate(pool.map(make_one, missing), 1):
            if done % 50 == 0 or done == len(missing):
                print(f"inputs: {done} of {len(missing)} made", file=sys.stderr)
    rows = [(path, kind_type, kind) for path, kind_type, kind, _, _ in jobs] + real_files()
    listing = "# path\ttype\tkind\n" + "".join("\t".join(row) + "\n" for row in rows)
    # rewritten only when it changes: the cards are made again when it is newer than they are
    if not os.path.exists(target) or open(target).read() != listing:
        with open(target + ".partial", "w") as f:
            f.write(listing)
        os.rename(target + ".partial", target)

if __name__ == "__main__":
    main()
