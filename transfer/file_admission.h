// Whether a chosen file may go to the device, beyond the updater's own checks of it: the
// front end decides (the window, under the bench's policy on signed sets). With none
// installed every file that passes those checks is sent, as it always was.
#pragma once

#include <optional>
#include <span>

#include "platform/afx/afxwin.h"

class FileAdmission {
public:
    virtual ~FileAdmission() = default;

    // The file chosen for `kind` at `path`, whose bytes are those the run would send,
    // for the device whose banner named `model` as it came (its padding included; empty
    // when never told). nullopt: it may be sent; otherwise why not, in one short line, for
    // the message box that refuses it. Called on the download worker's thread.
    virtual std::optional<CString> Refusal(int kind, const CString& path,
                                           std::span<const BYTE> bytes,
                                           const CString& model) const = 0;
};

// Process-wide, as the rest of the updater's state: set before the dialog runs, and left
// in place while it does. nullptr: none.
void SetFileAdmission(const FileAdmission* admission);
const FileAdmission* InstalledFileAdmission();
