#pragma once
// What the card's file systems add to a scan. At its start the card's volumes are read (from
// the first chunk the scan read, and a few sectors more where partitions lie beyond it); every chunk the scan reads is
// shown to a folderSpotter, which keeps the folder clusters among them at the cost of a comparison per cluster; at its
// end the folders are read and their entries matched to the carved files. A carved file an entry names gets the entry's
// name, folder and time (and its size, where its format gave none). An entry whose file was not carved, whose clusters
// read and whose first bytes start a chosen type of the same extension, is recovered from its clusters into the store:
// a found file like the carved ones, numbered after them, ending as "card's folder entry". Every read goes through the
// scan's own descriptor and device reader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/format_record.h"
#include "devices/device_reader.h"
#include "filesystem/card_reader.h"
#include "filesystem/folder_spotter.h"
#include "scan/continuation_search.h"
#include "scan/found_file_record.h"
#include "scan/scan_sink.h"
#include "store/store_room.h"
#include "store/temp_store.h"

// Where files recovered from entries go, and how they are listed.
struct CardRecovery {
    const tempStore& store;
    StoreReserve reserve;     // nothing is recovered once the store has less room than this
    const FormatList& types;  // the types chosen for the scan: only these are recovered
    int lastNumber = 0;       // of the carved files: recovered files follow it
    std::function<void(const FoundFileRecord&)> list;
    // The store took no more (its reserve reached, a file it could not create): why, and the
    // file; the recovery stops there.
    std::function<void(const std::string& reason, const std::string& filename)> failed;
};

class cardEntryPass {
public:
    // Reads the card through fd (positional reads; the scan's position is left alone).
    cardEntryPass(int fd, DeviceReader& device);

    // A chunk of card bytes as the scan read it (unreadable sectors are zeros), in the card's
    // order; the first one finds the volumes.
    void look(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);

    // The clusters of the card's volume whose data area holds this device offset, once the
    // volumes were read; on the scan thread.
    std::optional<clusterGrid> clustersAt(std::uint64_t offset) const;

    // A carved file as it was handed over; from the finishing threads, one at a time.
    void carved(const FoundFileRecord& record);

    // Reads the folders, tells sink the carved files that entries name (ScanSink::filesNamed),
    // and, with recovery, recovers the entries' files that were not carved. Nothing when the
    // card holds no volume. Before the device is closed, after every carved file was handed over.
    void finish(ScanSink& sink, std::uint32_t sectorBytes, const CardRecovery* recovery);

private:
    DeviceCardReader card;
    bool started = false;                  // the volumes were looked for
    std::optional<folderSpotter> spotter;  // when the card holds a volume
    std::mutex mutex;                      // guards records
    std::vector<FoundFileRecord> records;  // the carved files, in their numbers' order
};
