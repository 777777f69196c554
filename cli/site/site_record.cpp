/*
 * Copies a local history record into the run the site stores, converting its files one by one and
 * adding up their sent bytes on the way.
 */
#include "cli/site/site_record.h"

namespace fwcli {

fwsite::SiteRun SiteRunOf(const HistoryRecord& record, const std::string& bench) {
    fwsite::SiteRun run;
    run.uuid = record.uuid;
    // The record's own bench wins, so a run keeps the name it was recorded under even after the
    // configured name changes.
    run.bench = record.bench.empty() ? bench : record.bench;
    run.operatorName = record.operatorName;
    run.model = record.model;
    run.serial = record.usbSerial;
    run.port = record.port;
    run.outcome = record.outcome;
    run.exitStatus = record.status;
    run.reason = record.reason;
    run.started = record.started;
    run.ended = record.ended;
    for (const HistoryFile& file : record.files) {
        fwsite::SiteFile sent;
        sent.kind = KindOption(file.kind);
        sent.name = file.path;
        sent.size = file.size;
        sent.sha256 = file.sha256;
        sent.bytesSent = file.bytesSent;
        if (file.set) {
            sent.set = fwsite::SiteSet{file.set->name, file.set->version, file.set->keyId};
        }
        // The total starts from the new run's own value and grows per file.
        run.bytesSent += file.bytesSent;
        run.files.push_back(std::move(sent));
    }
    return run;
}

} // namespace fwcli
