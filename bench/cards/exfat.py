"""Files written into an exFAT volume that mkfs.exfat made: entry sets (file, stream, names)
with their checksums and name hashes, the allocation bitmap, FAT chains for fragmented files
and folders, NoFatChain for contiguous files; deletion as the common drivers do it (the
entries' in-use bits and the bitmap cleared, the stream entry and the FAT left as they were)."""
import os
import struct

from volume import SECTOR, Heap

EOC = 0xFFFFFFFF
ATTR_DIR, ATTR_ARCHIVE = 0x10, 0x20
UTC_OFFSET = 0x80 | 8   # the card's clock: local time two hours ahead of UTC


def timestamp(t):
    return (((t.year - 1980) << 25) | (t.month << 21) | (t.day << 16) | (t.hour << 11) | (t.minute << 5)
            | (t.second // 2)), (t.second % 2) * 100


def set_checksum(entries):
    s = 0
    for i, b in enumerate(entries):
        if i not in (2, 3):
            s = (((s << 15) | (s >> 1)) + b) & 0xFFFF
    return s


def name_hash(name):
    h = 0
    for ch in name.upper().encode("utf-16-le"):   # ASCII names: the up-case table is toupper
        h = (((h << 15) | (h >> 1)) + ch) & 0xFFFF
    return h


class Directory:
    def __init__(self, clusters, entries=b""):
        self.clusters = clusters
        self.entries = bytearray(entries)
        self.children = {}


class Exfat:
    def __init__(self, fd, offset):
        boot = os.pread(fd, SECTOR, offset)
        assert boot[3:11] == b"EXFAT   ", "not an exFAT volume"
        fat_offset, _, heap_offset, count, root = struct.unpack_from("<IIIII", boot, 80)
        sector_shift, cluster_shift = boot[108], boot[109]
        assert 1 << sector_shift == SECTOR, "not 512-byte sectors"
        self.fd, self.offset, self.fat_offset = fd, offset, fat_offset
        self.heap = Heap(fd, offset, SECTOR << cluster_shift, heap_offset * SECTOR, 2, count)
        self.fat = list(struct.unpack(f"<{count + 2}I", os.pread(fd, (count + 2) * 4, offset + fat_offset * SECTOR)))
        root_clusters = [root]
        while self.fat[root_clusters[-1]] not in (EOC, 0):
            root_clusters.append(self.fat[root_clusters[-1]])
        raw = self.heap.read(root_clusters, len(root_clusters) * self.heap.cluster_bytes)
        end = next((i for i in range(0, len(raw), 32) if raw[i] == 0), len(raw))
        self.root = Directory(root_clusters, raw[:end])
        bitmap = next(raw[i:i + 32] for i in range(0, end, 32) if raw[i] == 0x81)
        self.bitmap_cluster, self.bitmap_size = struct.unpack_from("<IQ", bitmap, 20)
        bits = os.pread(fd, self.bitmap_size, self.heap.byte_of(self.bitmap_cluster))
        for c in range(count):
            self.heap.used[c + 2] = (bits[c // 8] >> (c % 8)) & 1

    def _entry_set(self, name, attr, clusters, size, contiguous, t):
        units = name.encode("utf-16-le")
        names = [units[i:i + 30].ljust(30, b"\0") for i in range(0, len(units), 30)]
        stamp, tens = timestamp(t)
        primary = struct.pack("<BBHH2xIIIBBBBB7x", 0x85, 1 + len(names), 0, attr, stamp, stamp, stamp, tens, tens,
                              UTC_OFFSET, UTC_OFFSET, UTC_OFFSET)
        flags = 0x01 | (0x02 if contiguous else 0)           # allocation possible, no FAT chain
        # valid data length and data length: the whole file was written
        stream = struct.pack("<BBxBHHQ4xIQ", 0xC0, flags, len(name), name_hash(name), 0, size, clusters[0], size)
        entries = bytearray(primary + stream + b"".join(b"\xc1\0" + n for n in names))
        struct.pack_into("<H", entries, 2, set_checksum(entries))
        return bytes(entries)

    def _add_entries(self, directory, entries):
        at = len(directory.entries)
        directory.entries += entries
        while len(directory.entries) > len(directory.clusters) * self.heap.cluster_bytes:
            new = self.heap.allocate(1)[0]
            self.fat[directory.clusters[-1]], self.fat[new] = new, EOC
            directory.clusters.append(new)
            if directory is not self.root:
                self._resize(directory)
        self._write_dir(directory)
        return directory, at, len(entries) // 32

    def _resize(self, directory):
        """A folder that grew: its stream entry in the parent names the new length."""
        parent, at = directory.entry
        size = len(directory.clusters) * self.heap.cluster_bytes
        struct.pack_into("<Q", parent.entries, at + 32 + 8, size)
        struct.pack_into("<Q", parent.entries, at + 32 + 24, size)
        count = parent.entries[at + 1] + 1
        struct.pack_into("<H", parent.entries, at + 2, set_checksum(parent.entries[at:at + 32 * count]))
        self._write_dir(parent)

    def _write_dir(self, directory):
        size = len(directory.clusters) * self.heap.cluster_bytes
        self.heap.write(directory.clusters, bytes(directory.entries).ljust(size, b"\0"))

    def _chain(self, clusters):
        for a, b in zip(clusters, clusters[1:] + [None]):
            self.fat[a] = b if b is not None else EOC

    def folder(self, path, t):
        directory = self.root
        for name in filter(None, path.split("/")):
            if name not in directory.children:
                clusters = self.heap.allocate(1)
                self._chain(clusters)
                sub = Directory(clusters)
                self._write_dir(sub)
                where = self._add_entries(directory, self._entry_set(name, ATTR_DIR, clusters, self.heap.cluster_bytes,
                                                                     False, t))
                sub.entry = where[:2]
                directory.children[name] = sub
            directory = directory.children[name]
        return directory

    def add(self, file, data):
        directory = self.folder(file.path.rpartition("/")[0], file.time)
        file.clusters = self.heap.allocate(self.heap.clusters_for(file.size))
        contiguous = file.clusters[-1] - file.clusters[0] == len(file.clusters) - 1
        if not contiguous:
            self._chain(file.clusters)
        self.heap.place(file, data)
        file.entry = self._add_entries(directory, self._entry_set(file.path.rpartition("/")[2], ATTR_ARCHIVE,
                                                                  file.clusters, file.size, contiguous, file.time))

    def delete(self, file):
        directory, at, count = file.entry
        for n in range(count):
            directory.entries[at + 32 * n] &= 0x7F
        self._write_dir(directory)
        self.heap.release(file.clusters)
        file.state = "deleted"

    def flush(self):
        os.pwrite(self.fd, struct.pack(f"<{len(self.fat)}I", *self.fat), self.offset + self.fat_offset * SECTOR)
        bits = bytearray(self.bitmap_size)
        for c in range(self.heap.count):
            if self.heap.used[c + 2]:
                bits[c // 8] |= 1 << (c % 8)
        os.pwrite(self.fd, bytes(bits), self.heap.byte_of(self.bitmap_cluster))
