// Why a run ended, from what the updater told of it: the box that ended it and, in
// brackets, why, naming the kind or the file as it was given.
#include <gtest/gtest.h>

#include "cli/run/run_reason.h"
#include "transfer/transfer_state.h"

namespace {

// Checks the sentence RunReason gives for the way a run ended, and that FailureWhy has nothing to
// say of a file that ended well. The helpers build the FileEnd a case needs: Ended sets kind and
// outcome, Geometry adds the image and block sizes to such an end, and Refused describes a file
// that was not accepted. The table wraps these in a RunEnd, or gives none where no file is to
// blame.
FileEnd Ended(int kind, FileOutcome outcome) {
    FileEnd end;
    end.kind = kind;
    end.outcome = outcome;
    return end;
}

// Takes the end by value and returns the changed copy, so it can wrap a call to Ended. The verdict
// is Loaded because the file itself was read well; only its size against the device is in
// question.
FileEnd Geometry(FileEnd end, BYTE mode, std::uint32_t address, std::uint32_t length,
                 std::uint32_t blockSize, std::uint32_t blockCount) {
    end.verdict = UpdateFileVerdict::Loaded;
    end.transferMode = mode;
    end.imageAddress = address;
    end.imageLength = length;
    end.blockSize = blockSize;
    end.blockCount = blockCount;
    return end;
}

// The outcome is NotCorrect whatever the verdict: a file that loaded can still be refused for its
// type, as the row with type 1 for the voice kind shows.
FileEnd Refused(int kind, UpdateFileVerdict verdict, BYTE type = 0) {
    FileEnd end = Ended(kind, FileOutcome::NotCorrect);
    end.verdict = verdict;
    end.imageType = type;
    return end;
}

// The box is an input handed to RunReason, not a result; reason is the full text expected back.
struct ReasonCase {
    const char* what;
    RunEnd end;
    const char* box;
    const char* reason;
};

// The area is block size times block count, 256 * 64 = 16384 bytes, so 16385 is one too many. From
// an address the end counts: 12288 + 4352 = 16640 is past the area, though 4352 bytes alone would
// fit. Faults of the device's answers name the kind, those of the file or its fit name the path.
// With no file chosen the box stands without brackets, and with nothing ticked there is no box at
// all.
const ReasonCase kReasonCases[] = {
    {"success", {RunOutcome::Succeeded, std::nullopt}, "Downloading OK !!!", ""},
    {"rejections",
     {RunOutcome::Failed, Ended(KIND_FIRMWARE, FileOutcome::TooManyRejections)},
     "Download Fail!!!",
     "Download Fail!!! (firmware: the device rejected a packet 11 times in a row)"},
    {"no answer",
     {RunOutcome::Failed, Ended(KIND_RADAR, FileOutcome::TimedOut)},
     "Download Fail!!!",
     "Download Fail!!! (radar: the device did not answer in time)"},
    {"the device gone",
     {RunOutcome::Failed, Ended(KIND_WIFI, FileOutcome::DeviceGone)},
     "Download Fail!!!",
     "Download Fail!!! (wifi: the device went away)"},
    {"a whole-area firmware too large",
     {RunOutcome::Failed, Geometry(Ended(KIND_FIRMWARE, FileOutcome::DoesNotFit),
                                   MODE_FIRMWARE_WHOLE, 0, 16385, 256, 64)},
     "Download Fail!!!",
     "Download Fail!!! (/given/fw.EFM: the image's 16385 bytes do not fit the device's area of "
     "16384 bytes)"},
    {"a firmware from an address past the area's end",
     {RunOutcome::Failed, Geometry(Ended(KIND_FIRMWARE, FileOutcome::DoesNotFit),
                                   MODE_FIRMWARE_FROM_ADDRESS, 12288, 4352, 256, 64)},
     "Download Fail!!!",
     "Download Fail!!! (/given/fw.EFM: the image's 4352 bytes from address 12288 do not fit the "
     "device's area of 16384 bytes)"},
    {"a block size of 0",
     {RunOutcome::Failed,
      Geometry(Ended(KIND_DATABASE, FileOutcome::DoesNotFit), MODE_DATA_RANGE, 0, 600, 0, 0)},
     "Download Fail!!!",
     "Download Fail!!! (/given/fw.EFM: the device reports a block size of 0: nothing can be "
     "sent)"},
    {"a body shorter than its header says",
     {RunOutcome::Aborted, Refused(KIND_VOICE, UpdateFileVerdict::BodyTooShort)},
     "File is not correct !!!!",
     "File is not correct !!!! (/given/fw.EFM: the file holds fewer body bytes than its header's "
     "length)"},
    {"a type for another kind",
     {RunOutcome::Aborted, Refused(KIND_VOICE, UpdateFileVerdict::Loaded, 1)},
     "File is not correct !!!!",
     "File is not correct !!!! (/given/fw.EFM: type 1 does not match the voice kind (needs 2))"},
    {"no file chosen",
     {RunOutcome::Aborted, Ended(KIND_VOICE, FileOutcome::NoFileChosen)},
     "Please, select voice file!",
     "Please, select voice file!"},
    {"nothing ticked",
     {RunOutcome::Aborted, std::nullopt},
     "",
     "nothing was sent: no kind was ticked"},
};

TEST(RunReason, SaysTheEndingBoxAndWhy) {
    for (const ReasonCase& c : kReasonCases) {
        SCOPED_TRACE(c.what);
        // The same path goes to every row, also to those whose reason must not mention it.
        EXPECT_EQ(fwcli::RunReason(c.end, c.box, "/given/fw.EFM"), c.reason);
    }
}

TEST(RunReason, AFileThatEndedWellIsNoFailure) {
    // EndedByDevice counts as a good end just as Complete does, so neither may give a reason.
    for (const FileOutcome outcome : {FileOutcome::Complete, FileOutcome::EndedByDevice}) {
        EXPECT_EQ(fwcli::FailureWhy(Ended(KIND_VOICE, outcome), "/given/v.VOI"), "");
    }
}

} // namespace
