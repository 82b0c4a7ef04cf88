// kelvarion-carve: carves the files of a drive or disk image into a folder, without the
// window. Results go to standard output; measurement lines, progress and the summary go
// to standard error.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/formats_controller.h"
#include "catalogue/scan_type_set.h"
#include "cli/carve_arguments.h"
#include "cli/carve_sink.h"
#include "cli/carver_words.h"
#include "cli/exit_status.h"
#include "cli/image_command.h"
#include "cli/output_folder.h"
#include "cli/record_output.h"
#include "devices/disk_procs.h"
#include "devices/drive_list_print.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "scan/carving_loop.h"
#include "scan/found_file_finishing.h"
#include "scan/scan_session.h"

namespace {

// More signatures than this to look for make the header test the slowest part of a scan.
constexpr std::size_t kSlowTypeCount = 256;

ScanFlags scanFlags;

// Ctrl-C and SIGTERM stop the scan as the Stop button does: the chunk in hand and the
// file in hand are finished. Clearing a lock-free atomic is all a handler may safely do.
extern "C" void stopScan(int) { scanFlags.action.store(false); }

void installStopHandlers() {
    struct sigaction stop {};
    stop.sa_handler = stopScan;
    sigemptyset(&stop.sa_mask);
    // Restarted, so that a signal during a read is never taken for a read error.
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The database's records, or nothing after telling why it cannot be used.
std::optional<FormatList> loadDatabase(const CarveArguments& args) {
    const std::filesystem::path path = args.database.value_or(platform::resourcesPath() / "kelvarion.pnn");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        badInput("cannot read the signature database " + path.string() + ": not a readable file");
        return std::nullopt;
    }
    std::string why;
    const auto reader = formatsController::initWithFile(path, &why);
    if (!reader) {
        badInput("cannot read the signature database " + path.string() + ": " + why);
        return std::nullopt;
    }
    // A record whose extension cannot name a carved file refuses the database when it is
    // among the chosen types; any other is left out, with a warning.
    const std::vector<std::string> wanted = args.types.value_or(kDefaultTypeNames);
    FormatList usable;
    for (const FormatRecord& record : reader->getFormats()) {
        const auto problem = extensionProblem(record);
        if (!problem) {
            usable.push_back(record);
        } else if (std::find(wanted.begin(), wanted.end(), record.extension) != wanted.end()) {
            badInput("the signature database " + path.string() + " is refused: " + tabField(*problem));
            return std::nullopt;
        } else {
            warn("left out of the signature database: " + tabField(*problem));
        }
    }
    return usable;
}

int listTypes(const FormatList& all) {
    for (const std::string& name : typeNames(all)) {
        for (const FormatRecord& record : all) {
            if (record.extension != name) continue;
            std::cout << tabField(name) << '\t' << tabField(record.memo) << '\n';
            break;
        }
    }
    return std::cout.flush() ? kExitDone : kExitFailed;
}

// The scan set, or nothing after naming the unknown types.
std::optional<FormatList> chosenTypes(const CarveArguments& args, const FormatList& all) {
    if (!args.types) return defaultTypes(all);
    std::vector<std::string> unknown;
    for (const std::string& name : *args.types)
        if (!isKnownType(all, name)) unknown.push_back(name);
    if (!unknown.empty()) {
        badInput("unknown type " + tabField(joined(unknown)) + "; the database knows: " + joined(typeNames(all)));
        return std::nullopt;
    }
    return selectTypes(all, *args.types).choosenFileTypes;
}

void printSummary(const ScanOutcome& outcome, const StorageInfo& storage, const std::filesystem::path& outdir) {
    const std::string notRead =
        outcome.notReadSectors > 0 ? ", " + std::to_string(outcome.notReadSectors) + " not read" : "";
    const std::string scanned = std::to_string(static_cast<unsigned long long>(outcome.sectorsScanned)) + " of " +
                                std::to_string(storage.blockCount) + " sectors (" + std::to_string(outcome.badSectors) +
                                " bad" + notRead + ")";
    switch (outcome.end) {
        case ScanEnd::deviceEnd:
            std::cerr << "Found " << outcome.filesFound << " files in " << scanned << ", carved into "
                      << outdir.string() << "\n";
            break;
        case ScanEnd::sourceEnded:
            std::cerr << "SOURCE ended early: it gave no more after " << scanned << ", less than at the start; found "
                      << outcome.filesFound << " files, carved into " << outdir.string() << "\n";
            break;
        case ScanEnd::deviceLost:
            std::cerr << "SOURCE stopped answering (" << outcome.lostReason << ") after " << scanned
                      << ", as a card pulled out does: the " << outcome.filesFound << " files found so far are in "
                      << outdir.string() << "; a file that was being carved then ends there (ended: device lost)\n";
            break;
        case ScanEnd::notStarted:
        case ScanEnd::stopped:
            std::cerr << "Stopped after " << scanned << ": the " << outcome.filesFound
                      << " files found so far are complete in " << outdir.string() << "\n";
            break;
        case ScanEnd::storeFailure: {
            const CarvingFailure failure = outcome.failure.value_or(CarvingFailure{});
            std::cerr << "Carving failed at " << failure.filename << ": " << failure.reason << "\n"
                      << "Got through " << scanned << "; " << failure.filesKept << " files are complete in "
                      << outdir.string();
            if (outcome.filesFound > failure.filesKept) std::cerr << ", " << failure.filename << " is incomplete";
            std::cerr << "\n";
            break;
        }
    }
    if (outcome.filesWithUnreadableSectors > 0)
        std::cerr << outcome.filesWithUnreadableSectors
                  << " of them hold unreadable sectors, filled with zeros so that the rest of each file keeps its "
                     "place\n";
}

int exitStatus(ScanEnd end) {
    switch (end) {
        case ScanEnd::deviceEnd: return kExitDone;
        case ScanEnd::storeFailure:
        case ScanEnd::sourceEnded:
        case ScanEnd::deviceLost: return kExitFailed;
        case ScanEnd::notStarted:
        case ScanEnd::stopped: return kExitInterrupted;  // only the stop handlers clear `action` here
    }
    return kExitFailed;
}

int carve(const CarveArguments& args, const FormatList& types) {
    carveSink sink(args.json, stdout, isatty(STDERR_FILENO) ? stderr : nullptr);
    barClearingDiagnostics diagnostics(sink, platform::stderrDiagnostics());
    diskProcs dProcs(diagnostics);
    const ScanChoice choice{args.source.string(), types, args.ends, args.writers, {args.retries, args.badAreaSeconds}};

    // Opened first, so that an unreadable source is reported once and before anything
    // is created.
    SourceProblem sourceProblem;
    const auto source = openScanSource(choice, dProcs, sourceProblem);
    if (!source) return badInput(unreadableSource(sourceProblem.source));
    if (!source->settingProblem.empty()) warn(source->settingProblem);

    std::string problem;
    const auto outdir = prepareOutputFolder(args.outdir, source->fd, problem);
    if (!outdir) {
        dProcs.driveClose(source->fd);
        return badInput(problem);
    }

    const StorageInfo storage = dProcs.getStorageSize(choice.source).value_or(StorageInfo{});
    initialiseImageReader();
    // Carved into through the folder held since its check, also by the code that reads the
    // closed files back by path; the user's folder keeps its mode and group.
    CarvingStore store(outdir->folder.throughDescriptor());
    store.heldFd = outdir->folder.fd();

    scanFlags.action.store(true);
    installStopHandlers();
    const TaskHandle task;
    const ScanOutcome outcome = runScan(choice, *source, store, scanFlags, sink, dProcs, task);
    sink.clearProgress();

    if (args.json) {
        const std::string doc = resultJson(storage, sink.records(), outcome);
        std::fwrite(doc.data(), 1, doc.size(), stdout);
    }
    // Named by where the files are now: the folder may have been moved away meanwhile.
    const std::filesystem::path carvedFolder = carvedInto(*outdir);
    printSummary(outcome, storage, carvedFolder);
    if (sink.listCut() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        tell("the list of found files was cut: standard output could not be written (the carved files are in " +
             carvedFolder.string() + ")");
        return kExitFailed;
    }
    return exitStatus(outcome.end);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (| head) must not end the carving: the files are what matter,
    // and a failed write is told at the end instead.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) cuts the carved file that reaches it (the write fails with
    // EFBIG) and the carving goes on; its default action would kill the carver there.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string error;
    const auto args = parseCarveArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args) return badInput(error, true);

    switch (args->mode) {
        case CarveMode::help: std::cout << carveUsage(); return kExitDone;
        case CarveMode::listDrives:
            printDriveList(std::cout, findVolumes());
            return std::cout.flush() ? kExitDone : kExitFailed;
        case CarveMode::image:
            scanFlags.action.store(true);
            installStopHandlers();
            return imageSource(*args, scanFlags.action);
        case CarveMode::listTypes:
        case CarveMode::carve: break;
    }

    const auto all = loadDatabase(*args);
    if (!all) return kExitBadInput;
    if (args->mode == CarveMode::listTypes) return listTypes(*all);

    const auto types = chosenTypes(*args, *all);
    if (!types) return kExitBadInput;
    if (types->empty()) return badInput("the signature database holds none of the types to look for; nothing to carve");
    if (types->size() > kSlowTypeCount)
        warn(std::to_string(types->size()) + " signatures to look for (over " + std::to_string(kSlowTypeCount) +
             "): every sector is compared with many of them, and the scan will be slow");
    return carve(*args, *types);
}
