"""The segments of a JPEG before its scan: reordering them, and joining JPEGs into a
multi-picture file (MPO) with an APP2 MPF index in either byte order."""
import struct

NAMES = {0xE0 + n: f"APP{n}" for n in range(16)} | {0xFE: "COM"}


def split(data):
    """(segments before the first scan as (name, bytes)), the rest from SOS on."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    pos, segments = 2, []
    while data[pos] == 0xFF and data[pos + 1] != 0xDA:
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segments.append((NAMES.get(marker, f"M{marker:02X}"), data[pos:pos + 2 + length]))
        pos += 2 + length
    return segments, data[pos:]


def join(segments, rest):
    return b"\xff\xd8" + b"".join(s for _, s in segments) + rest


def reorder(path, order):
    """Puts the first segment of each name in `order` first, in that order."""
    with open(path, "rb") as f:
        segments, rest = split(f.read())
    first = []
    for name in order:
        match = next((s for s in segments if s[0] == name), None)
        assert match, f"{path} has no {name} segment"
        first.append(match)
        segments.remove(match)
    with open(path, "wb") as f:
        f.write(join(first + segments, rest))


def strip_app(path):
    """Drops the APP segments (a second picture of an MPO carries only its MPF segment)."""
    with open(path, "rb") as f:
        segments, rest = split(f.read())
    with open(path, "wb") as f:
        f.write(join([s for s in segments if not s[0].startswith("APP")], rest))


def _ifd(order, entries, data_offset):
    """An IFD of (tag, type, count, value bytes); values over 4 bytes go after the IFD."""
    e = "<" if order == "II" else ">"
    out, extra = struct.pack(e + "H", len(entries)), b""
    tail = data_offset + 2 + 12 * len(entries) + 4
    for tag, kind, count, value in entries:
        if len(value) <= 4:
            out += struct.pack(e + "HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            out += struct.pack(e + "HHII", tag, kind, count, tail + len(extra))
            extra += value
    return out + struct.pack(e + "I", 0) + extra


def _app2(order, ifd_entries):
    e = "<" if order == "II" else ">"
    header = order.encode() + struct.pack(e + "HI", 42, 8)
    body = b"MPF\0" + header + _ifd(order, ifd_entries, 8)
    return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body


def write_mpo(out, paths, order):
    """The pictures one after another, the first with the MP index (after its Exif), each
    further one with its MP attributes, as a multi-picture camera writes them."""
    e = "<" if order == "II" else ">"
    pictures = []
    for path in paths:
        with open(path, "rb") as f:
            pictures.append(split(f.read()))
    version = (0xB000, 7, 4, b"0100")
    others = []
    for segments, rest in pictures[1:]:
        attributes = _app2(order, [version, (0xB101, 4, 1, struct.pack(e + "I", len(others) + 2))])
        others.append(join([("APP2", attributes)] + segments, rest))

    first_segments, first_rest = pictures[0]
    at = next((i + 1 for i, s in enumerate(first_segments) if s[0] == "APP1"), 0)
    header_pos = 2 + sum(len(s) for _, s in first_segments[:at]) + 4 + 4  # SOI, APP1, FFE2 length, "MPF\0"

    def index(first_size):
        entries, offset = b"", first_size
        for n, size in enumerate([first_size] + [len(o) for o in others]):
            flags = 0x20020002 if n == 0 else 0x00020002  # representative image / disparity picture
            entries += struct.pack(e + "IIIHH", flags, size, 0 if n == 0 else offset - header_pos, 0, 0)
            offset += size if n else 0
        return _app2(order, [version, (0xB001, 4, 1, struct.pack(e + "I", len(paths))),
                             (0xB002, 7, len(entries), entries)])

    # the index is as long whatever its values: its size is known before the offsets
    base = len(join(first_segments, first_rest)) + len(index(header_pos))
    first = join(first_segments[:at] + [("APP2", index(base))] + first_segments[at:], first_rest)
    assert len(first) == base
    with open(out, "wb") as f:
        f.write(first + b"".join(others))
