"""Files written into a FAT32 volume that mkfs.fat made: the FAT, both copies, directory
clusters with short and long names, FSInfo; files deleted as a camera deletes them (the
entries' first byte set to E5, the chain cleared, the bytes left where they were)."""
import os
import struct

from volume import SECTOR, Heap

EOC = 0x0FFFFFFF
ATTR_DIR, ATTR_ARCHIVE, ATTR_LFN = 0x10, 0x20, 0x0F
SHORT_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$%'@~`!(){}^#&")


def dos_time(t):
    date = ((t.year - 1980) << 9) | (t.month << 5) | t.day
    return date, (t.hour << 11) | (t.minute << 5) | (t.second // 2), (t.second % 2) * 100


def short_checksum(name11):
    s = 0
    for b in name11:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


class Directory:
    def __init__(self, clusters, entries=b""):
        self.clusters = clusters
        self.entries = bytearray(entries)
        self.short_names = set()
        self.children = {}


class Fat32:
    def __init__(self, fd, offset):
        boot = os.pread(fd, SECTOR, offset)
        (bytes_per_sector, self.spc, reserved, self.nfats) = struct.unpack_from("<HBHB", boot, 11)
        total, self.fat_sectors, _, _, root, self.fsinfo = struct.unpack_from("<IIHHIH", boot, 32)
        assert bytes_per_sector == SECTOR and boot[82:87] == b"FAT32", "not a FAT32 volume of 512-byte sectors"
        self.fd, self.offset, self.reserved = fd, offset, reserved
        data_start = reserved + self.nfats * self.fat_sectors
        count = (total - data_start) // self.spc
        self.heap = Heap(fd, offset, self.spc * SECTOR, data_start * SECTOR, 2, count)
        raw = os.pread(fd, (count + 2) * 4, offset + reserved * SECTOR)
        self.fat = list(struct.unpack(f"<{count + 2}I", raw))
        for c in range(2, count + 2):
            self.heap.used[c] = 1 if self.fat[c] & 0x0FFFFFFF else 0
        # the root as mkfs left it (its label entry)
        raw_root = os.pread(fd, self.heap.cluster_bytes, self.heap.byte_of(root))
        end = next((i for i in range(0, len(raw_root), 32) if raw_root[i] == 0), len(raw_root))
        self.root = Directory([root], raw_root[:end])
        self.root.cluster0 = 0  # ".." of a folder in the root names cluster 0

    # ---- entries ----

    def _short_name(self, directory, name):
        base, _, ext = name.rpartition(".") if "." in name else (name, "", "")
        if (name == name.upper() and 0 < len(base) <= 8 and len(ext) <= 3
                and set(base + ext) <= SHORT_CHARS):
            return (base.ljust(8) + ext.ljust(3)).encode(), False
        plain = "".join(ch for ch in base.upper() if ch in SHORT_CHARS)[:6] or "FILE"
        plain_ext = "".join(ch for ch in ext.upper() if ch in SHORT_CHARS)[:3]
        n = 1
        while True:
            tail = f"~{n}"
            candidate = (plain[:8 - len(tail)] + tail).ljust(8) + plain_ext.ljust(3)
            if candidate not in directory.short_names:
                return candidate.encode(), True
            n += 1

    def _entry_set(self, directory, name, attr, first, size, t):
        name11, needs_long = self._short_name(directory, name)
        directory.short_names.add(name11.decode())
        date, time, tenth = dos_time(t)
        short = struct.pack("<11sBBBHHHHHHHI", name11, attr, 0, tenth, time, date, date,
                            first >> 16, time, date, first & 0xFFFF, size)
        if not needs_long:
            return [short]
        units = name.encode("utf-16-le")
        units += b"\0\0" if len(units) % 26 else b""
        units = units.ljust(-(-len(units) // 26) * 26, b"\xff")
        pieces = [units[i:i + 26] for i in range(0, len(units), 26)]
        checksum = short_checksum(name11)
        longs = []
        for n, p in enumerate(pieces, 1):
            order = n | (0x40 if n == len(pieces) else 0)
            longs.append(struct.pack("<B10sBBB12sH4s", order, p[:10], ATTR_LFN, 0, checksum, p[10:22], 0, p[22:26]))
        return longs[::-1] + [short]

    def _add_entries(self, directory, entries):
        """Appends an entry set, growing the folder by a cluster when it is full; where it lies."""
        at = len(directory.entries)
        directory.entries += b"".join(entries)
        while len(directory.entries) > len(directory.clusters) * self.heap.cluster_bytes:
            new = self.heap.allocate(1)[0]
            self.fat[directory.clusters[-1]], self.fat[new] = new, EOC
            directory.clusters.append(new)
        self._write_dir(directory)
        return directory, at, len(entries)

    def _write_dir(self, directory):
        size = len(directory.clusters) * self.heap.cluster_bytes
        self.heap.write(directory.clusters, bytes(directory.entries).ljust(size, b"\0"))

    def _chain(self, clusters):
        for a, b in zip(clusters, clusters[1:] + [None]):
            self.fat[a] = b if b is not None else EOC

    # ---- what the layout calls ----

    def folder(self, path, t):
        """The folder at path ("DCIM/100CANON"), made (with its parents) when missing."""
        directory = self.root
        for name in filter(None, path.split("/")):
            if name not in directory.children:
                cluster = self.heap.allocate(1)[0]
                self._chain([cluster])
                sub = Directory([cluster])
                sub.cluster0 = cluster
                date, time, tenth = dos_time(t)
                for dots, target in ((b".          ", cluster), (b"..         ", directory.cluster0)):
                    sub.entries += struct.pack("<11sBBBHHHHHHHI", dots, ATTR_DIR, 0, tenth, time, date, date,
                                               target >> 16, time, date, target & 0xFFFF, 0)
                self._write_dir(sub)
                self._add_entries(directory, self._entry_set(directory, name, ATTR_DIR, cluster, 0, t))
                directory.children[name] = sub
            directory = directory.children[name]
        return directory

    def add(self, file, data):
        """Writes the file into its folder: entries, clusters, chain."""
        directory = self.folder(file.path.rpartition("/")[0], file.time)
        name = file.path.rpartition("/")[2]
        file.clusters = self.heap.allocate(self.heap.clusters_for(file.size))
        self._chain(file.clusters)
        self.heap.place(file, data)
        file.entry = self._add_entries(directory, self._entry_set(directory, name, ATTR_ARCHIVE, file.clusters[0],
                                                                  file.size, file.time))

    def delete(self, file):
        directory, at, count = file.entry
        for n in range(count):
            directory.entries[at + 32 * n] = 0xE5
        self._write_dir(directory)
        for c in file.clusters:
            self.fat[c] = 0
        self.heap.release(file.clusters)
        file.state = "deleted"

    def flush(self):
        raw = struct.pack(f"<{len(self.fat)}I", *self.fat)
        for n in range(self.nfats):
            os.pwrite(self.fd, raw, self.offset + (self.reserved + n * self.fat_sectors) * SECTOR)
        free = self.heap.free_clusters()
        next_free = self.heap.used.find(0, 2)
        os.pwrite(self.fd, struct.pack("<II", free, next_free if next_free > 0 else 0xFFFFFFFF),
                  self.offset + self.fsinfo * SECTOR + 488)
