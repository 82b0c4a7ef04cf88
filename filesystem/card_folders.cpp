#include "filesystem/card_folders.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "filesystem/exfat_directory.h"
#include "filesystem/fat_directory.h"
#include "filesystem/fat_table.h"

namespace {

// What is left to read of the whole listing.
struct Budget {
    std::uint64_t bytesLeft = kMostListedBytes;
    std::size_t entriesLeft = kMostEntries;
    bool cut = false;
};

// A folder to read: its first cluster, whether it is still in the file system's tree, and what
// its entry says of its extent (exFAT gives its size and whether its clusters follow one another).
struct FolderWork {
    std::uint32_t first = 0;
    bool listed = false;
    std::uint64_t size = 0;  // 0: not known (FAT keeps no size of a folder)
    bool contiguous = false;
};

struct Folder {
    std::vector<std::uint32_t> clusters;  // in order; empty for FAT12/16's root area
    std::optional<std::uint32_t> dotdot;  // FAT: the cluster its ".." entry names (0: the root)
};

std::string placeholder(std::uint32_t cluster) { return "(folder " + std::to_string(cluster) + ")"; }

// A name as one step of a path: no separator in it.
std::string pathStep(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

class volumeFolders {
public:
    volumeFolders(CardReader& card, const CardVolume& volume, std::size_t index, Budget& budget)
        : card(card),
          volume(volume),
          index(index),
          budget(budget),
          fat(card, volume),
          rootId(volume.kind == CardFileSystem::fat12 || volume.kind == CardFileSystem::fat16 ? 0
                                                                                              : volume.rootCluster) {}

    void readRoot() {
        if (volume.rootBytes != 0) {
            if (!take(volume.rootBytes)) return;
            std::vector<std::uint8_t> bytes(volume.rootBytes);
            if (!card.read(volume.rootStart, bytes.data(), bytes.size())) return;
            folders[0] = Folder{};
            addEntries(0, true, bytes, {});
        } else {
            read(FolderWork{volume.rootCluster, true, 0, false}, true);
        }
        drain();
    }

    void readSpotted(std::uint32_t cluster) {
        if (folders.count(cluster) != 0 || covered.count(cluster) != 0) return;
        read(FolderWork{cluster, false, 0, false}, false);
        drain();
    }

    // Gives every entry its folder's path and, in the file system's own tree, its file's chain.
    void finish(std::vector<CardEntry>& out) {
        nameFolders();
        std::unordered_map<std::uint32_t, std::string> paths;
        for (CardEntry& entry : entries) {
            auto known = paths.find(entry.folderCluster);
            if (known == paths.end()) known = paths.emplace(entry.folderCluster, pathOf(entry.folderCluster)).first;
            entry.folder = known->second;
            entry.chain = chainOf(entry);
            out.push_back(std::move(entry));
        }
    }

private:
    bool take(std::uint64_t bytes) {
        if (bytes > budget.bytesLeft) {
            budget.cut = true;
            return false;
        }
        budget.bytesLeft -= bytes;
        return true;
    }

    void drain() {
        while (!work.empty()) {
            const FolderWork next = work.front();
            work.pop_front();
            if (folders.count(next.first) == 0 && covered.count(next.first) == 0) read(next, false);
        }
    }

    // One cluster's bytes, no more of it than a folder may have.
    std::optional<std::vector<std::uint8_t>> cluster(std::uint32_t c) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(volume.clusterBytes, kMostFolderBytes));
        if (!take(length)) return std::nullopt;
        return readCard(card, volume.clusterStart(c), length);
    }

    EntriesShape shapeOf(const std::vector<std::uint8_t>& bytes, std::size_t from) const {
        const std::uint8_t* start = bytes.data() + std::min(from, bytes.size());
        const std::size_t length = bytes.size() - std::min(from, bytes.size());
        return volume.isFat() ? fatEntriesShape(start, length) : exfatEntriesShape(start, length);
    }

    // Reads the folder whose first cluster work names. The root and folders of the file
    // system's tree follow the FAT where it chains them; others (and where the chain does not
    // hold) take the clusters that follow while they hold entries, or as many as exFAT's size
    // says.
    void read(const FolderWork& w, bool root) {
        if (!volume.holdsCluster(w.first)) return;
        const std::uint64_t most =
            kMostFolderBytes / volume.clusterBytes + (kMostFolderBytes % volume.clusterBytes != 0);
        std::uint64_t sized = volume.clustersFor(w.size);
        if (sized > most) sized = most;

        auto firstBytes = cluster(w.first);
        if (!firstBytes) return;
        Folder folder;
        std::size_t entriesFrom = 0;
        if (volume.isFat() && !root) {
            folder.dotdot =
                fatFolderParent(firstBytes->data(), firstBytes->size(), w.first, volume.kind == CardFileSystem::fat32);
            if (!folder.dotdot) return;  // the cluster holds that folder no longer
            entriesFrom = 2 * kDirectoryEntryBytes;
        }
        // Entries out of shape end the folder at this cluster; its sets still count where their
        // checksums agree.
        EntriesShape shape = shapeOf(*firstBytes, entriesFrom);

        std::vector<std::uint8_t> bytes = std::move(*firstBytes);
        folder.clusters.push_back(w.first);
        covered.insert(w.first);

        std::optional<std::vector<ClusterRun>> runs;
        if (w.contiguous && sized != 0) {
            runs = std::vector<ClusterRun>{{w.first, static_cast<std::uint32_t>(sized)}};
        } else if (w.listed) {
            runs = fat.chain(w.first, static_cast<std::uint32_t>(sized), static_cast<std::uint32_t>(most));
        }
        if (runs) {
            for (const ClusterRun& run : *runs) {
                for (std::uint32_t i = 0; i < run.count; ++i) {
                    const std::uint64_t next = std::uint64_t{run.first} + i;
                    if (!volume.holdsCluster(next) || folder.clusters.size() >= most) break;
                    const auto c = static_cast<std::uint32_t>(next);
                    if (c == w.first || covered.count(c) != 0) continue;
                    auto more = cluster(c);
                    if (!more) break;
                    bytes.insert(bytes.end(), more->begin(), more->end());
                    folder.clusters.push_back(c);
                    covered.insert(c);
                }
            }
        } else {
            // Cluster after cluster while the entries go on: no end mark yet, and the next one
            // shaped as entries too (the first cluster of another folder is not).
            const std::uint64_t limit = sized != 0 ? sized : most;
            for (std::uint32_t c = w.first + 1; folder.clusters.size() < limit && !shape.ended; ++c) {
                if (sized == 0 && !shape.wellFormed) break;
                if (!volume.holdsCluster(c) || covered.count(c) != 0 || folders.count(c) != 0) break;
                auto more = cluster(c);
                if (!more) break;
                shape = shapeOf(*more, 0);
                if (sized == 0 && !shape.wellFormed) break;
                bytes.insert(bytes.end(), more->begin(), more->end());
                folder.clusters.push_back(c);
                covered.insert(c);
            }
        }
        const std::vector<std::uint32_t> clusters = folder.clusters;
        folders[w.first] = std::move(folder);
        addEntries(w.first, w.listed, bytes, clusters);
    }

    // The entries in a folder's bytes, and its sub-folders as work to follow.
    void addEntries(std::uint32_t id, bool listed, const std::vector<std::uint8_t>& bytes,
                    const std::vector<std::uint32_t>& clusters) {
        std::vector<CardEntry> found =
            volume.isFat() ? fatFolderEntries(bytes.data(), bytes.size(), volume.kind == CardFileSystem::fat32)
                           : exfatFolderEntries(bytes.data(), bytes.size());
        for (CardEntry& entry : found) {
            if (budget.entriesLeft == 0) {
                budget.cut = true;
                return;
            }
            --budget.entriesLeft;
            entry.volume = index;
            entry.folderCluster = id;
            entry.listed = listed;
            entry.at = clusters.empty() ? volume.rootStart + entry.at
                                        : volume.clusterStart(clusters[entry.at / volume.clusterBytes]) +
                                              entry.at % volume.clusterBytes;
            if (entry.isFolder && volume.holdsCluster(entry.firstCluster) && entry.firstCluster != id) {
                work.push_back({entry.firstCluster, listed && !entry.deleted, entry.size, entry.contiguous});
            }
            entries.push_back(std::move(entry));
        }
    }

    // Each folder's name and parent: from the entry that names it (a live one before a deleted
    // one, one in the tree before others); on FAT in the folder its ".." names.
    void nameFolders() {
        for (const CardEntry& entry : entries) {
            if (!entry.isFolder || entry.firstCluster == rootId || entry.firstCluster == entry.folderCluster) continue;
            auto folder = folders.find(entry.firstCluster);
            if (folder == folders.end()) continue;
            if (auto up = parentByDots(entry.firstCluster); up && *up != entry.folderCluster) continue;
            const int rank = (entry.listed ? 2 : 0) + (entry.deleted ? 0 : 1);
            auto& best = naming[entry.firstCluster];
            if (!best.named || rank > best.rank) best = Naming{true, rank, entry.folderCluster, entry.name};
        }
    }

    std::optional<std::uint32_t> parentByDots(std::uint32_t id) const {
        auto folder = folders.find(id);
        if (folder == folders.end() || !folder->second.dotdot) return std::nullopt;
        return *folder->second.dotdot == 0 ? rootId : *folder->second.dotdot;
    }

    // The folder's path from the root; where the way up breaks off (a folder not found, its
    // name lost, a loop, too deep), it begins with the placeholder of the folder where it did.
    std::string pathOf(std::uint32_t id) const {
        std::vector<std::string> steps;
        std::unordered_set<std::uint32_t> seen;
        for (std::uint32_t at = id; at != rootId && seen.insert(at).second;) {
            if (steps.size() == kDeepestFolder) break;
            auto named = naming.find(at);
            const bool known = folders.count(at) != 0;
            steps.push_back(known && named != naming.end() ? pathStep(named->second.name) : placeholder(at));
            std::optional<std::uint32_t> up =
                named != naming.end() ? std::optional<std::uint32_t>(named->second.parent) : parentByDots(at);
            if (!known || !up) break;
            at = *up;
        }
        std::string path;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (!path.empty()) path += '/';
            path += *step;
        }
        return path;
    }

    // A live file's chain in the file system's own tree, where the FAT holds it whole.
    std::vector<ClusterRun> chainOf(const CardEntry& entry) {
        if (!entry.listed || entry.deleted || entry.isFolder || entry.contiguous || entry.size == 0) return {};
        const std::uint64_t clusters = volume.clustersFor(entry.size);
        if (clusters > volume.clusterCount) return {};
        return fat.chain(entry.firstCluster, static_cast<std::uint32_t>(clusters)).value_or(std::vector<ClusterRun>{});
    }

    struct Naming {
        bool named = false;
        int rank = 0;
        std::uint32_t parent = 0;
        std::string name;
    };

    CardReader& card;
    const CardVolume& volume;
    const std::size_t index;
    Budget& budget;
    fatTable fat;
    const std::uint32_t rootId;                 // FAT12/16: 0, the root area; else the root's first cluster
    std::map<std::uint32_t, Folder> folders;    // by first cluster
    std::unordered_set<std::uint32_t> covered;  // clusters read as part of a folder
    std::deque<FolderWork> work;
    std::vector<CardEntry> entries;
    std::unordered_map<std::uint32_t, Naming> naming;
};

}  // namespace

CardListing readCardFolders(CardReader& card, const std::vector<CardVolume>& volumes,
                            const std::vector<SpottedFolder>& spotted) {
    CardListing listing;
    listing.volumes = volumes;
    Budget budget;
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        volumeFolders folders(card, volumes[v], v, budget);
        folders.readRoot();
        for (const SpottedFolder& found : spotted) {
            if (found.volume == v) folders.readSpotted(found.cluster);
        }
        folders.finish(listing.entries);
    }
    listing.cut = budget.cut;
    return listing;
}
