// What the fwload command's exit status says about the outcome; documented in --help and
// in the manual page.
#pragma once

namespace fwcli {

enum ExitStatus : int {
    EXIT_UPDATED = 0,         // "Downloading OK !!!"
    EXIT_DOWNLOAD_FAILED = 1, // "Download Fail!!!", or the run ended without a result
    EXIT_CHECK_FAILED = 1,    // --doctor: an item failed
    EXIT_BAD_ARGUMENTS = 2,   // also a --port that names no port, or not a USB CDC port
    EXIT_FILE_REFUSED = 3,    // a file missing or refused, or a prompt shown
    EXIT_NO_DEVICE = 4,       // no device within --wait seconds
    EXIT_KIND_NOT_TAKEN = 5,  // the connected model does not take a kind asked for
    EXIT_NOT_USB = 6,         // --udev-rule: the port has no USB ids (a pseudo-terminal)
    // A set refused (its signature, its key, a file that is not the set's, a model it is
    // not for), or under the policy a file that no trusted set approves.
    EXIT_SET_REFUSED = 7,
    // --site-sync: runs are left waiting, the site could not be reached or refused them.
    EXIT_SITE_UNREACHABLE = 8,
};

// SIGHUP (129), SIGINT (130) or SIGTERM (143) stopped the run: 128 + the signal's number.
constexpr int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

} // namespace fwcli
