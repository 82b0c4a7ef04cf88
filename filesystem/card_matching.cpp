/*
 * Pairs files carved from the card with the file entries of its folders by first cluster, type and
 * size, and works out where the entries left without a partner may lie. Entries are indexed by
 * volume and cluster, the pairs that agree are ranked, and the best pair still free wins. What
 * named files, live chains and entry starts occupy then goes into one claims object per volume.
 * Those claims bound the clusters offered for unpaired entries, so naming has to be finished
 * before extents are built.
 */
#include "filesystem/card_matching.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "catalogue/file_type_traits.h"

namespace {

// Changes ASCII letters only, so the other bytes of a UTF-8 name pass through and the locale has
// no say.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// Clusters of a volume that hold something known: merged areas, and the first clusters of entries.
class claims {
public:
    // Keeps both ends inclusive: 10 with count 3 is stored as 10 to 12. The sum is made in 64 bits
    // and capped, so a large count cannot wrap round.
    void area(std::uint32_t first, std::uint64_t count) {
        if (count == 0) return;
        const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{first} + count - 1, UINT32_MAX);
        areas.emplace_back(first, static_cast<std::uint32_t>(last));
    }
    void start(std::uint32_t cluster) { starts.push_back(cluster); }
    // Must run after the last area or start and before taken or firstClaimAfter, whose binary
    // searches need sorted lists and areas that do not overlap. Areas that touch are joined too: 5
    // to 9 and 10 to 12 become 5 to 12.
    void seal() {
        std::sort(starts.begin(), starts.end());
        std::sort(areas.begin(), areas.end());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
        for (const auto& a : areas) {
            if (!merged.empty() && std::uint64_t{a.first} <= std::uint64_t{merged.back().second} + 1) {
                merged.back().second = std::max(merged.back().second, a.second);
            } else {
                merged.push_back(a);
            }
        }
        areas = std::move(merged);
    }
    // Whether an area holds the cluster.
    bool taken(std::uint32_t cluster) const {
        // UINT32_MAX as the second half moves the search past an area beginning at this very
        // cluster, so the area before the result is the only one that can hold it.
        auto after = std::upper_bound(areas.begin(), areas.end(), std::make_pair(cluster, UINT32_MAX));
        return after != areas.begin() && std::prev(after)->second >= cluster;
    }
    // The first cluster after `first` and before first + count that is claimed, or nothing.
    std::optional<std::uint32_t> firstClaimAfter(std::uint32_t first, std::uint64_t count) const {
        const std::uint64_t end = std::uint64_t{first} + count;
        std::optional<std::uint32_t> found;
        // Searching strictly beyond first keeps an entry's own start from cutting it short. An
        // area already covering first is not reported, so the caller asks taken beforehand.
        auto start = std::upper_bound(starts.begin(), starts.end(), first);
        if (start != starts.end() && *start < end) found = *start;
        auto area = std::upper_bound(areas.begin(), areas.end(), std::make_pair(first, UINT32_MAX));
        if (area != areas.end() && area->first < end && (!found || area->first < *found)) found = area->first;
        return found;
    }

private:
    std::vector<std::uint32_t> starts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> areas;
};

bool isFileEntry(const std::vector<CardVolume>& volumes, const CardEntry& entry) {
    return entry.volume < volumes.size() && !entry.isFolder && entry.size > 0 &&
           volumes[entry.volume].holdsCluster(entry.firstCluster);
}

// A possible naming: indexes into entries and carved, and the cluster where both begin. exact is
// false when that cluster rests on a low word alone; fixed is true when the entry's size settles a
// length the format did not give.
struct Pair {
    std::size_t entry;
    std::size_t carved;
    std::uint32_t cluster;
    bool exact;
    bool fixed;
};

}  // namespace

// The result is a view into name and lives no longer than it. A name without a dot, or ending in
// one, gives an empty extension, which sameFileType matches with nothing.
std::string_view entryExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool sameFileType(std::string_view entryExtension, std::string_view carvedExtension) {
    const std::string entry = upper(entryExtension);
    const std::string carved = upper(carvedExtension);
    if (entry.empty() || carved.empty()) return false;
    if (entry == carved) return true;
    // The other names of a type on a card, and those names among themselves, are one.
    for (const FileTypeTraits& type : fileTypeTraits()) {
        const auto named = [&type](const std::string& name) {
            return name == type.name ||
                   std::find(type.cardNames.begin(), type.cardNames.end(), name) != type.cardNames.end();
        };
        if (named(entry) && named(carved)) return true;
    }
    return false;
}

namespace {

// A deleted FAT32 entry whose first cluster's high word may have been cleared: only its low
// word is left, on a volume with clusters beyond what the low word counts.
bool highWordLost(const CardVolume& volume, const CardEntry& entry) {
    // Clusters are numbered from 2, so the last is clusterCount + 1: with 65535 clusters it is
    // 0x10000, which the low word cannot hold.
    return volume.kind == CardFileSystem::fat32 && entry.deleted && entry.firstCluster <= 0xFFFF &&
           std::uint64_t{volume.clusterCount} + 1 > 0xFFFF;
}

// Whether the entry's file fits in the volume from this cluster on.
bool fitsFrom(const CardVolume& volume, const CardEntry& entry, std::uint64_t cluster) {
    const std::uint64_t needed = std::max<std::uint64_t>(volume.clustersFor(entry.size), 1);
    // With 100 clusters the last number is 101, so a file of three clusters fits from 99 but not
    // from 100.
    return cluster + needed - 1 <= std::uint64_t{volume.clusterCount} + 1;
}

std::uint64_t keyOf(std::size_t volume, std::uint32_t cluster) { return std::uint64_t{volume} << 32 | cluster; }

}  // namespace

std::vector<std::uint32_t> firstClusterCandidates(const CardVolume& volume, const CardEntry& entry) {
    if (!volume.holdsCluster(entry.firstCluster)) return {};
    if (!highWordLost(volume, entry)) return {entry.firstCluster};
    std::vector<std::uint32_t> candidates;
    // A low word of 5 gives 5, 0x10005, 0x20005 and so on, until the file would run past the
    // volume's end or kMostCandidates is reached.
    for (std::uint64_t c = entry.firstCluster; candidates.size() < kMostCandidates && fitsFrom(volume, entry, c);
         c += 0x10000) {
        candidates.push_back(static_cast<std::uint32_t>(c));
    }
    return candidates;
}

CardMatching matchCardEntries(const std::vector<CardVolume>& volumes, const std::vector<CardEntry>& entries,
                              const std::vector<CarvedFileFacts>& carved, const SameFileType& sameType) {
    // The file entries by where they begin, a cleared high word's by its low word.
    std::unordered_multimap<std::uint64_t, std::size_t> entriesAt;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (isFileEntry(volumes, entries[e])) entriesAt.emplace(keyOf(entries[e].volume, entries[e].firstCluster), e);
    }
    std::vector<Pair> pairs;
    auto consider = [&](std::size_t e, std::size_t c, std::uint32_t cluster) {
        const CardEntry& entry = entries[e];
        const CarvedFileFacts& file = carved[c];
        if (!sameType(entryExtension(entry.name), file.extension)) return;
        // A carved file is the clusters from its start one after the other: it is not the file of
        // a live chain in pieces, however long it is.
        if (entry.chain.size() > 1) return;
        // A size taken from the format must equal the entry's. Otherwise the carved size is only
        // an upper bound: 5000 carved bytes agree with an entry of 4200, and the entry's size goes
        // into the name.
        const bool agrees = file.sizeFromFormat ? file.sizeBytes == entry.size : entry.size <= file.sizeBytes;
        if (agrees) pairs.push_back({e, c, cluster, !highWordLost(volumes[entry.volume], entry), !file.sizeFromFormat});
    };
    for (std::size_t c = 0; c < carved.size(); ++c) {
        for (std::size_t v = 0; v < volumes.size(); ++v) {
            const auto cluster = volumes[v].clusterBeginningAt(carved[c].firstByte);
            if (!cluster) continue;
            auto [from, to] = entriesAt.equal_range(keyOf(v, *cluster));
            for (auto it = from; it != to; ++it) consider(it->second, c, *cluster);
            // Up to 0xFFFF the number and its low word are the same key, already looked up. Beyond
            // it, 0x20005 is also sought under 5, where entries without their high word are filed.
            if (*cluster <= 0xFFFF) continue;
            std::tie(from, to) = entriesAt.equal_range(keyOf(v, *cluster & 0xFFFF));
            for (auto it = from; it != to; ++it) {
                const CardEntry& entry = entries[it->second];
                if (highWordLost(volumes[v], entry) && fitsFrom(volumes[v], entry, *cluster))
                    consider(it->second, c, *cluster);
            }
        }
    }
    // The better claim first: a live entry, one with its own first cluster, the earlier entry.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
        // false sorts before true. Pairs of the same entry tie, and the stable sort leaves them in
        // carved order, so such an entry takes the first file still free.
        return std::make_tuple(entries[a.entry].deleted, !a.exact, a.entry) <
               std::make_tuple(entries[b.entry].deleted, !b.exact, b.entry);
    });
    CardMatching matching;
    std::vector<bool> entryNamed(entries.size()), carvedNamed(carved.size());
    for (const Pair& pair : pairs) {
        if (entryNamed[pair.entry] || carvedNamed[pair.carved]) continue;
        entryNamed[pair.entry] = carvedNamed[pair.carved] = true;
        matching.named.push_back({pair.carved, pair.entry, pair.cluster, entries[pair.entry].size, pair.fixed});
    }
    std::sort(matching.named.begin(), matching.named.end(),
              [](const CardName& a, const CardName& b) { return a.carved < b.carved; });

    // What the named files, the chains and the entries' first clusters hold, volume by volume.
    std::vector<claims> held(volumes.size());
    for (const CardEntry& entry : entries) {
        if (entry.volume >= volumes.size() || !volumes[entry.volume].holdsCluster(entry.firstCluster)) continue;
        // Folders and deleted entries claim their first cluster too, but only as a start: it ends
        // another file's run without making the cluster count as taken.
        held[entry.volume].start(entry.firstCluster);
        for (const ClusterRun& run : entry.chain) held[entry.volume].area(run.first, run.count);
    }
    for (const CardName& name : matching.named) {
        const CardEntry& entry = entries[name.entry];
        held[entry.volume].area(name.firstCluster, volumes[entry.volume].clustersFor(name.sizeBytes));
    }
    for (claims& c : held) c.seal();

    std::size_t extentsLeft = kMostExtents;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const CardEntry& entry = entries[e];
        if (entryNamed[e] || !isFileEntry(volumes, entry)) continue;
        const CardVolume& volume = volumes[entry.volume];
        const std::uint64_t needed = volume.clustersFor(entry.size);
        UnfoundCardFile unfound{e, {}};
        if (!entry.chain.empty()) {
            // The FAT gives the clusters outright, so no candidates are tried and extentsLeft is
            // not drawn on.
            unfound.extents.push_back({entry.firstCluster, entry.chain, true, true});
        } else {
            for (std::uint32_t cluster : firstClusterCandidates(volume, entry)) {
                if (held[entry.volume].taken(cluster)) continue;  // another file's clusters now
                if (extentsLeft == 0) {
                    // Ends only this entry's candidates: it is still listed with the extents it
                    // has, and later entries with a chain still get theirs.
                    matching.cut = true;
                    break;
                }
                --extentsLeft;
                // No run goes beyond the last cluster: with 100 clusters, a start at 100 leaves
                // two, 100 and 101.
                std::uint64_t count = std::min<std::uint64_t>(needed, std::uint64_t{volume.clusterCount} + 2 - cluster);
                // A contiguous entry keeps its full run whatever is claimed inside it. For others,
                // five clusters needed from 10 with a claim at 12 leave 10 and 11, and count ==
                // needed below turns false.
                if (!entry.contiguous) {
                    if (auto claim = held[entry.volume].firstClaimAfter(cluster, count)) count = *claim - cluster;
                }
                CardExtent extent{cluster, {{cluster, static_cast<std::uint32_t>(count)}}, count == needed, false};
                unfound.extents.push_back(std::move(extent));
            }
        }
        matching.unfound.push_back(std::move(unfound));
    }
    return matching;
}
