// The five kinds of update and what makes each one what it is: the names the fwload
// command, its completion, its JSON, fwload-image and the station know it by, the window's
// row, picker, prompt and status texts, and how the worker sends its file. Every other file
// takes a kind's facts from here, by its index. Self-contained and header-only: the program
// that writes the bash completion at build time and the station, which link no updater
// code, include it too.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"
#include "res/resource.h"

// Kind indexes, in the order a run sends them.
enum UpdateKind : int {
    KIND_FIRMWARE = 0,
    KIND_VOICE = 1,
    KIND_DATABASE = 2,
    KIND_RADAR = 3,
    KIND_WIFI = 4,
    KIND_COUNT = 5,
};

enum TransferMode : BYTE {
    MODE_FIRMWARE_FROM_ADDRESS = 0, // "u": the device area from the header's address on
    MODE_FIRMWARE_WHOLE = 1,        // "d": the whole device area
    MODE_DATA_RANGE = 2,            // "s": a range record, then the range
    MODE_COUNT = 3,
};

struct TransferModeInfo {
    LPCTSTR openingCommand; // its letter is what goes to the device first
    int geometryReplyBytes; // block size and block count: 16 bits each, or 32 bits each
};

// Indexed by g_transferMode.
inline constexpr TransferModeInfo TRANSFER_MODES[MODE_COUNT] = {
    {_T("u\r\n"), 4},
    {_T("d\r\n"), 4},
    {_T("s\r\n"), 8},
};

// The header's type field.
constexpr BYTE TYPE_FIRMWARE_IMAGE = 1;
constexpr BYTE TYPE_DATA_IMAGE = 2; // voice, database, radar

struct UpdateKindInfo {
    // The fwload command's option without its dashes; also the kind's name in JSON
    // events, the history and fwload-image.
    const char* option;
    const char* description; // what --help says the option sends
    // How the status line and the shell's progress lines name the file being sent.
    const char* label;
    LPCTSTR caption; // its check box's caption, as a message names the kind
    // The status log's line of the chosen file, followed by its name; nullptr: no line.
    LPCTSTR fileLineLabel;
    LPCTSTR filterDescription; // the picker's one filter
    LPCTSTR wildcard;          // its pattern, and the name the picker starts with
    LPCTSTR prompt;            // ticked without a file chosen
    LPCTSTR statusLine;        // appended as the file's transfer begins; "OK !!!" completes it
    // The mode a file of the kind is sent in; a firmware's header address then picks
    // between the two firmware modes.
    TransferMode mode;
    bool headed;       // a 1024-byte header with the magic precedes the body
    BYTE requiredType; // the header's type the kind takes; implied for a file without one
    // The main window's row of the kind: its check box, path field and "..." button.
    int checkBoxId;
    int pathFieldId;
    int browseButtonId;
};

// The dots of the status lines are part of the texts.
inline constexpr UpdateKindInfo UPDATE_KINDS[KIND_COUNT] = {
    {
        .option = "firmware",
        .description = "firmware update",
        .label = "Firmware file",
        .caption = _T("Firmware"),
        .fileLineLabel = _T("Firmware File  : "),
        .filterDescription = _T("Firmware File(*.efm)"),
        .wildcard = _T("*.EFM"),
        .prompt = _T("Please, select firmware file!"),
        .statusLine = _T("Firmware file is downloading...................."),
        .mode = MODE_FIRMWARE_FROM_ADDRESS,
        .headed = true,
        .requiredType = TYPE_FIRMWARE_IMAGE,
        .checkBoxId = IDC_CHECK_FIRMWARE,
        .pathFieldId = IDC_FIRMWARE_PATH,
        .browseButtonId = IDC_BROWSE_FIRMWARE,
    },
    {
        .option = "voice",
        .description = "voice update",
        .label = "Voice file",
        .caption = _T("Voice"),
        .fileLineLabel = _T("Voice File        : "),
        .filterDescription = _T("Voice File(*.voi)"),
        .wildcard = _T("*.VOI"),
        .prompt = _T("Please, select voice file!"),
        .statusLine = _T("Voice file is downloading.........................."),
        .mode = MODE_DATA_RANGE,
        .headed = true,
        .requiredType = TYPE_DATA_IMAGE,
        .checkBoxId = IDC_CHECK_VOICE,
        .pathFieldId = IDC_VOICE_PATH,
        .browseButtonId = IDC_BROWSE_VOICE,
    },
    {
        .option = "database",
        .description = "database update",
        .label = "Database file",
        .caption = _T("Data Base"),
        .fileLineLabel = _T("Database File  : "),
        .filterDescription = _T("Data Base File(*.db)"),
        .wildcard = _T("*.DB"),
        .prompt = _T("Please, select database file!"),
        .statusLine = _T("Database file is downloading....................."),
        .mode = MODE_DATA_RANGE,
        .headed = true,
        .requiredType = TYPE_DATA_IMAGE,
        .checkBoxId = IDC_CHECK_DATABASE,
        .pathFieldId = IDC_DATABASE_PATH,
        .browseButtonId = IDC_BROWSE_DATABASE,
    },
    {
        .option = "radar",
        .description = "radar data",
        .label = "Radar file",
        .caption = _T("Radar"),
        .fileLineLabel = _T("Radar File       : "),
        .filterDescription = _T("Radar File(*.rd)"),
        .wildcard = _T("*.RD"),
        .prompt = _T("Please, select Radar file!"),
        .statusLine = _T("Radar file is downloading....................."),
        .mode = MODE_DATA_RANGE,
        .headed = true,
        .requiredType = TYPE_DATA_IMAGE,
        .checkBoxId = IDC_CHECK_RADAR,
        .pathFieldId = IDC_RADAR_PATH,
        .browseButtonId = IDC_BROWSE_RADAR,
    },
    {
        .option = "wifi",
        .description = "WiFi settings",
        .label = "txt file",
        .caption = _T("WiFi Settings"),
        .fileLineLabel = nullptr,
        .filterDescription = _T("txt File(*.txt)"),
        .wildcard = _T("*.txt"),
        .prompt = _T("Please, select WiFi settings file!"),
        .statusLine = _T("txt file is downloading....................."),
        .mode = MODE_DATA_RANGE,
        .headed = false,
        .requiredType = TYPE_DATA_IMAGE,
        .checkBoxId = IDC_CHECK_WIFI,
        .pathFieldId = IDC_WIFI_PATH,
        .browseButtonId = IDC_BROWSE_WIFI,
    },
};

namespace update_kinds_detail {

// Whether `text`, from `at` on, holds the ASCII `part`.
constexpr bool HoldsAt(std::u16string_view text, std::size_t at, std::string_view part) {
    if (at > text.size() || text.size() - at < part.size()) {
        return false;
    }
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (text[at + i] != static_cast<unsigned char>(part[i])) {
            return false;
        }
    }
    return true;
}

constexpr bool IsAscii(LPCTSTR text) {
    for (; text != nullptr && *text != 0; ++text) {
        if (*text > 0x7F) {
            return false;
        }
    }
    return true;
}

constexpr bool KindAgrees(const UpdateKindInfo& kind) {
    for (LPCTSTR text : {kind.caption, kind.fileLineLabel, kind.filterDescription, kind.wildcard,
                         kind.prompt, kind.statusLine}) {
        if (!IsAscii(text)) {
            return false;
        }
    }
    const std::u16string_view status = kind.statusLine;
    const std::string_view label = kind.label;
    // "Firmware File(*.efm)" names "*.EFM" in small letters.
    const std::u16string_view filter = kind.filterDescription;
    const std::u16string_view wildcard = kind.wildcard;
    if (filter.size() < wildcard.size() + 2 || !filter.ends_with(u')') ||
        filter[filter.size() - wildcard.size() - 2] != u'(') {
        return false;
    }
    for (std::size_t i = 0; i < wildcard.size(); ++i) {
        const char16_t c = wildcard[i];
        const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        if (filter[filter.size() - wildcard.size() - 1 + i] != lower) {
            return false;
        }
    }
    return HoldsAt(status, 0, label) && HoldsAt(status, label.size(), " is downloading") &&
           wildcard.starts_with(u"*.");
}

constexpr bool KindsAgree() {
    for (const UpdateKindInfo& kind : UPDATE_KINDS) {
        if (!KindAgrees(kind)) {
            return false;
        }
    }
    return true;
}

} // namespace update_kinds_detail

// The texts are ASCII, the progress lines name a file as its status line does, and the
// picker's filter names its own pattern.
static_assert(update_kinds_detail::KindsAgree());

// A text of the table as the shell prints it (all of them are ASCII).
inline std::string AsciiText(LPCTSTR text) {
    std::string ascii;
    for (; *text != 0; ++text) {
        ascii += static_cast<char>(*text);
    }
    return ascii;
}
