// What the updater tells whoever listens, from where each thing happens: a device connected
// and gone, each status text the log gains, each message box, each file's start, progress
// and end, and each run's start and end. The window listens to nothing; the shell front end
// listens here instead of reading the window.
//
// The calls come on the thread where the thing happens: the device's on the user-interface
// thread, the run's on the download worker's. A listener takes note and returns at once (it
// queues): the updater never waits for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/afx/afxwin.h"
#include "transfer/update_file.h"

// What a device's banners have told of its model: nothing yet (its banners came cut
// before the model's place), the model that takes every kind, or another one, which takes
// firmware and voice only.
enum class DeviceModel { Untold, PX41DN, Other };

// A device identified by its banner.
struct ConnectedDevice {
    std::string port; // the port's path, as bytes: /dev/ttyACM0, /dev/pts/3
    CString model;    // the model name at its place in the banner, as received; empty untold
    // The update kinds the model takes: bit k for kind index k (firmware 0 ... WiFi 4).
    std::uint32_t kinds = 0;
    // Whether its banner told the model: a device whose banners never hold the model's
    // place is reported without one.
    bool modelTold = true;

    bool Takes(int kind) const { return (kinds >> kind & 1u) != 0; }
};

// Which teardown ended the link to an identified device.
enum class DeviceGone {
    LostReply, // it left a request unanswered
    PortLeft,  // its port left the serial-port map
};

// Which ending or prompt a message box is.
enum class UpdaterMessage {
    Succeeded,  // "Downloading OK !!!"
    Failed,     // "Download Fail!!!"
    SelectFile, // the kind's prompt: no file chosen
    NotCorrect, // "File is not correct !!!!"
    CannotRead, // "File cannot be read !!!!"
    NotTaken,   // "... was not sent !!!!": the device's model does not take the kind, or
                // has not been told
};

// How one kind's file ended.
enum class FileOutcome {
    Complete,          // every packet accepted
    EndedByDevice,     // the device answered 'E': complete as far as it is concerned
    NoFileChosen,      // its prompt was shown
    NotTaken,          // the device's model does not take the kind, or was never told
    NotCorrect,        // refused before anything was sent
    CannotRead,        // the file could not be opened or read
    DoesNotFit,        // the device's geometry leaves nothing sensible to send
    TimedOut,          // no reply within a wait's limit
    WrongReply,        // a reply other than the acknowledgement awaited
    TooManyRejections, // the eleventh rejection in a row of one packet
    Unexpected,        // more bytes came than the reply awaited: the exchange is not safe
    DeviceGone,        // the port hung up or left the serial-port map
    FileChanged,       // the file no longer holds the bytes it held when it was loaded
    Stopped,           // the window is closing
};

enum class RunOutcome {
    Succeeded, // "Downloading OK !!!"
    Aborted,   // a prompt, a refused file, a kind the device does not take, or nothing ticked
    Failed,    // "Download Fail!!!"
    Stopped,   // the window is closing: no word to the operator
};

// The end of one kind's file, with what explains it, as far as the run had got.
struct FileEnd {
    int kind = 0;
    FileOutcome outcome = FileOutcome::Complete;
    // The bytes the device accepted, of the total the transfer sends.
    std::uint64_t bytesSent = 0;
    // The loader's verdict once the file was loaded: what refused it. Its header's fields
    // (the type, the image's address and length) once it was read.
    std::optional<UpdateFileVerdict> verdict;
    std::uint8_t imageType = 0;
    std::uint32_t imageAddress = 0;
    std::uint32_t imageLength = 0;
    // The transfer mode and the device's area as its geometry reply told them; nothing
    // before the reply came.
    std::uint8_t transferMode = 0;
    std::optional<std::uint32_t> blockSize;
    std::uint32_t blockCount = 0;
};

struct RunEnd {
    RunOutcome outcome = RunOutcome::Succeeded;
    // The file whose end ended the run early: its prompt, refusal or failure. Nothing when
    // every ticked kind was sent, or none was ticked.
    std::optional<FileEnd> endedBy;
};

class UpdaterListener {
public:
    virtual ~UpdaterListener() = default;

    // The link to a device: identified by its banner once the banner has told the model
    // (or has not, banner after banner), once a link; and torn down.
    virtual void OnDeviceConnected(const ConnectedDevice& /*device*/) {}
    virtual void OnDeviceGone(DeviceGone /*why*/) {}

    // A press of DOWNLOAD started a run; its end always follows.
    virtual void OnRunStart() {}
    // Text as the worker appends it to the status log's pending text: a kind's "... is
    // downloading" line, then "OK !!!\r\n" or "FAIL !!!\r\n" that completes it.
    virtual void OnStatusText(const CString& /*text*/) {}
    // A message box the worker is about to show: `kind` is the file's it concerns, or -1.
    virtual void OnMessageBox(UpdaterMessage /*which*/, int /*kind*/, const CString& /*text*/) {}

    // The kind's turn: its status line is shown and its file is about to be loaded.
    virtual void OnFileStart(int /*kind*/, const CString& /*path*/) {}
    // The file passed the checks and its transfer begins: contentBytes of it go to the
    // device (a headed file's body as its header announces it, whatever follows in the
    // file; a settings file's first 1024 bytes, or all of a shorter one). The padding
    // the transfer sends after them is not counted.
    virtual void OnFileLoaded(int /*kind*/, std::uint64_t /*contentBytes*/) {}
    // After every accepted packet: the bytes the device has taken of totalBytes, never more
    // than totalBytes.
    virtual void OnProgress(int /*kind*/, std::uint64_t /*bytesSent*/,
                            std::uint64_t /*totalBytes*/) {}
    virtual void OnFileEnd(const FileEnd& /*end*/) {}
    // Once per run, after g_downloading went back to 0.
    virtual void OnRunEnd(const RunEnd& /*end*/) {}
};
