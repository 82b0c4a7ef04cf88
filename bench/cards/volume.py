"""What FAT32 and exFAT volumes share as the card layout writes them: the cluster heap of a
volume that mkfs made, first-fit allocation (as cameras allocate), and the record of every
file placed, which becomes the card's ground truth."""
import dataclasses
import datetime
import os

SECTOR = 512


@dataclasses.dataclass
class Placed:
    """A file written to the card, and what became of it."""
    path: str                # folder and name on the card, "/" separated
    source: str              # the input file
    type: str
    kind: str
    size: int
    sha256: str
    clusters: list
    time: datetime.datetime
    state: str = "live"      # live, deleted, formatted
    entry: object = None     # where its directory entries are, for deletion


def runs(clusters):
    """Consecutive clusters as (first, count) runs."""
    out = []
    for c in clusters:
        if out and out[-1][0] + out[-1][1] == c:
            out[-1][1] += 1
        else:
            out.append([c, 1])
    return out


class Heap:
    """The clusters of a volume at `offset` bytes into the card image."""

    def __init__(self, fd, offset, cluster_bytes, heap_offset, first, count):
        self.fd, self.offset = fd, offset
        self.cluster_bytes, self.heap_offset = cluster_bytes, heap_offset
        self.first, self.count = first, count     # valid clusters: first .. first + count - 1
        self.used = bytearray(first + count)      # 1 where a cluster is allocated
        self.owner = {}                           # cluster -> the Placed file written there last
        for c in range(first):
            self.used[c] = 1

    def byte_of(self, cluster):
        """Where a cluster starts in the card image."""
        return self.offset + self.heap_offset + (cluster - self.first) * self.cluster_bytes

    def free_clusters(self):
        return self.used.count(0)

    def allocate(self, n):
        """The first n free clusters from the start, whatever lies between them."""
        got, c = [], self.first
        while len(got) < n:
            c = self.used.find(0, c)
            if c < 0:
                raise OSError(f"card full: {n} clusters asked, {len(got)} free")
            got.append(c)
            self.used[c] = 1
            c += 1
        return got

    def release(self, clusters):
        for c in clusters:
            self.used[c] = 0

    def write(self, clusters, data):
        for (first, count), start in zip(runs(clusters), self._starts(clusters)):
            os.pwrite(self.fd, data[start:start + count * self.cluster_bytes], self.byte_of(first))

    def read(self, clusters, size):
        return b"".join(os.pread(self.fd, count * self.cluster_bytes, self.byte_of(first))
                        for first, count in runs(clusters))[:size]

    def _starts(self, clusters):
        start = 0
        for _, count in runs(clusters):
            yield start
            start += count * self.cluster_bytes

    def clusters_for(self, size):
        return max(1, -(-size // self.cluster_bytes))

    def place(self, file, data):
        """Writes a file's bytes to its clusters; a later file on them spoils it."""
        self.write(file.clusters, data)
        for c in file.clusters:
            self.owner[c] = file

    def intact(self, file):
        return all(self.owner.get(c) is file for c in file.clusters)

    def fragments(self, file):
        """The file's bytes as sector ranges on the card image: (first, last) inclusive."""
        out, left = [], file.size
        for first, count in runs(file.clusters):
            size = min(left, count * self.cluster_bytes)
            start = self.byte_of(first) // SECTOR
            out.append((start, start + max(1, -(-size // SECTOR)) - 1))
            left -= size
        return out
