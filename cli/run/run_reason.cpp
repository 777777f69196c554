#include "cli/run/run_reason.h"

#include "cli/args/command_line.h"
#include "transfer/transfer_state.h"
#include "transfer/update_file_reason.h"

namespace fwcli {
namespace {

// An image that the device's area cannot hold, or a geometry that leaves nothing to send.
std::string AreaProblem(const FileEnd& end, const std::string& path) {
    const std::uint64_t blockSize = end.blockSize.value_or(0);
    if (blockSize == 0) {
        return path + ": the device reports a block size of 0: nothing can be sent";
    }
    const std::uint64_t length = end.imageLength;
    if (end.transferMode == MODE_DATA_RANGE) {
        const std::uint64_t range = (length + blockSize - 1) / blockSize * blockSize;
        return path + ": the image's " + std::to_string(length) + " bytes, rounded up to " +
               std::to_string(range) + " in blocks of " + std::to_string(blockSize) +
               " bytes, are more than a transfer can count";
    }
    const std::uint64_t area = blockSize * end.blockCount;
    if (area == 0 || area > 0xFFFFFFFFu) {
        return path + ": the device reports an area of " + std::to_string(area) +
               " bytes, which a transfer cannot count";
    }
    const std::uint64_t start =
        end.transferMode == MODE_FIRMWARE_FROM_ADDRESS ? end.imageAddress : 0;
    if (start == 0) {
        return path + ": the image's " + std::to_string(length) +
               " bytes do not fit the device's area of " + std::to_string(area) + " bytes";
    }
    return path + ": the image's " + std::to_string(length) + " bytes from address " +
           std::to_string(start) + " do not fit the device's area of " + std::to_string(area) +
           " bytes";
}

// Why the updater refused the file it loaded.
std::string RefusalWhy(const FileEnd& end, const std::string& path) {
    // Its box says it all.
    if (end.outcome == FileOutcome::NoFileChosen || end.outcome == FileOutcome::NotTaken) {
        return {};
    }
    UpdateImage image;
    image.type = end.imageType;
    const std::string why = end.verdict ? RefusalReason(end.kind, *end.verdict, image) : "";
    return why.empty() ? path : path + ": " + why;
}

} // namespace

std::string FailureWhy(const FileEnd& end, const std::string& path) {
    const std::string kind = std::string(KindOption(static_cast<Kind>(end.kind))) + ": ";
    switch (end.outcome) {
    case FileOutcome::TimedOut:
        return kind + "the device did not answer in time";
    case FileOutcome::WrongReply:
        return kind + "the device answered with another byte than the acknowledgement awaited";
    case FileOutcome::TooManyRejections:
        return kind + "the device rejected a packet 11 times in a row";
    case FileOutcome::Unexpected:
        return kind + "the device sent bytes besides the answer awaited";
    case FileOutcome::DeviceGone:
        return kind + "the device went away";
    case FileOutcome::FileChanged:
        return path + ": the file was cut short while it was sent";
    case FileOutcome::DoesNotFit:
        return AreaProblem(end, path);
    case FileOutcome::Complete:
    case FileOutcome::EndedByDevice:
    case FileOutcome::NoFileChosen:
    case FileOutcome::NotTaken:
    case FileOutcome::NotCorrect:
    case FileOutcome::CannotRead:
    case FileOutcome::Stopped:
        break;
    }
    return {};
}

std::string RunReason(const RunEnd& end, const std::string& endingBox, const std::string& path) {
    if (end.outcome == RunOutcome::Succeeded) {
        return {};
    }
    if (!end.endedBy) {
        return endingBox.empty() ? "nothing was sent: no kind was ticked" : endingBox;
    }
    const std::string why = end.outcome == RunOutcome::Aborted ? RefusalWhy(*end.endedBy, path)
                                                               : FailureWhy(*end.endedBy, path);
    if (endingBox.empty()) {
        return why;
    }
    return why.empty() ? endingBox : endingBox + " (" + why + ")";
}

} // namespace fwcli
