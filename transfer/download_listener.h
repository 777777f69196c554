// What a download run tells whoever listens: each file's start, progress and end, and the
// run's result. The window, the shell's display, its JSON events and its history all
// listen here rather than read the status log back. Called on the worker's thread.
#pragma once

#include <cstdint>

#include "platform/afx/afxwin.h"

// How one kind's file ended.
enum class FileOutcome {
    Complete,          // every packet accepted
    EndedByDevice,     // the device answered 'E': complete as far as it is concerned
    NoFileChosen,      // its prompt was shown
    NotCorrect,        // refused before anything was sent
    CannotRead,        // the file could not be opened or read
    DoesNotFit,        // the device's geometry leaves nothing sensible to send
    TimedOut,          // no reply within a wait's limit
    WrongReply,        // a reply other than the acknowledgement awaited
    TooManyRejections, // the eleventh rejection in a row of one packet
    Unexpected,        // more bytes came than the reply awaited: the exchange is not safe
    DeviceGone,        // the port hung up or left the serial-port map
    FileChanged,       // the file no longer holds the bytes it held when it was checked
    Stopped,           // the window is closing
};

enum class RunOutcome {
    Succeeded, // "Downloading OK !!!"
    Aborted,   // a prompt, a refused file, or nothing ticked
    Failed,    // "Download Fail!!!"
    Stopped,   // the window is closing: no word to the operator
};

class DownloadListener {
public:
    virtual ~DownloadListener() = default;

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
    virtual void OnFileEnd(int /*kind*/, FileOutcome /*outcome*/, std::uint64_t /*bytesSent*/) {}
    // Once per run, after g_downloading went back to 0.
    virtual void OnRunEnd(RunOutcome /*outcome*/) {}
};
