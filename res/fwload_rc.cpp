// The updater's resources: the About box (100), the main dialog (102), the About item's
// text (101) and the application icon (128).
#include "platform/afx/afxres.h"
#include "res/resource.h"

#include <iterator>

namespace {

// All controls in both dialogs build on this, so they belong to their dialog and show as soon as
// it does.
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD PUSH = CHILD | BS_PUSHBUTTON | WS_TABSTOP;
// An automatic check box flips its own mark on a click; the dialog has only to read the state.
constexpr DWORD CHECK = CHILD | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD GROUP = CHILD | BS_GROUPBOX;
// Read-only, so a path cannot be typed in, yet still a tab stop; a path longer than the field
// scrolls sideways.
constexpr DWORD PATH_FIELD =
    CHILD | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_TABSTOP;

const AFX_DLGITEM aboutItems[] = {
    {IDC_STATIC, "STATIC", u"PX41DN Updater Version 1.0", 40, 10, 119, 8,
     CHILD | SS_LEFT | SS_NOPREFIX, 0},
    {IDC_STATIC, "STATIC", u"Linux edition, built with Qt 6", 40, 25, 119, 8, CHILD | SS_LEFT, 0},
    {IDOK, "BUTTON", u"OK", 178, 7, 50, 16, CHILD | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
};

// The numbers are x, y, width and height. The first four file rows are 19 units apart, with fields
// at 17, 36, 55 and 74, each check box one unit lower and each browse button one unit higher. A
// row added or moved must stay inside the "Select File" box, which ends at 7 + 103 = 110.
const AFX_DLGITEM mainItems[] = {
    {IDC_STATUS_LOG, "EDIT", nullptr, 10, 145, 299, 123,
     CHILD | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY, 0},
    {IDC_DOWNLOAD, "BUTTON", u"DOWNLOAD", 316, 138, 83, 74, PUSH, 0},
    {IDC_BROWSE_FIRMWARE, "BUTTON", u"...", 368, 16, 28, 14, PUSH, 0},
    {IDC_PROGRESS, "msctls_progress32", nullptr, 11, 120, 385, 9, CHILD, WS_EX_CLIENTEDGE},
    {IDC_CHECK_FIRMWARE, "BUTTON", u" Firmware", 12, 18, 47, 10, CHECK, 0},
    {IDC_CHECK_VOICE, "BUTTON", u" Voice", 12, 37, 35, 10, CHECK, 0},
    {IDC_CHECK_DATABASE, "BUTTON", u" Data Base", 12, 56, 51, 10, CHECK, 0},
    {IDC_BROWSE_VOICE, "BUTTON", u"...", 368, 35, 28, 14, PUSH, 0},
    {IDC_BROWSE_DATABASE, "BUTTON", u"...", 368, 54, 28, 14, PUSH, 0},
    {IDC_FIRMWARE_PATH, "EDIT", nullptr, 65, 17, 301, 12, PATH_FIELD, 0},
    {IDC_VOICE_PATH, "EDIT", nullptr, 65, 36, 301, 12, PATH_FIELD, 0},
    {IDC_DATABASE_PATH, "EDIT", nullptr, 65, 55, 301, 12, PATH_FIELD, 0},
    {IDC_EXIT, "BUTTON", u"EXIT", 316, 214, 83, 54, PUSH, 0},
    {IDC_STATIC, "BUTTON", u"Progress", 7, 111, 392, 24, GROUP, 0},
    {IDC_STATIC, "BUTTON", u"Status Log", 7, 135, 308, 133, GROUP, 0},
    {IDC_STATIC, "BUTTON", u"Select File", 7, 7, 392, 103, GROUP, 0},
    {IDC_CHECK_RADAR, "BUTTON", u" Radar", 12, 75, 51, 10, CHECK, 0},
    {IDC_BROWSE_RADAR, "BUTTON", u"...", 368, 73, 28, 14, PUSH, 0},
    {IDC_RADAR_PATH, "EDIT", nullptr, 65, 74, 301, 12, PATH_FIELD, 0},
    {IDC_CHECK_WIFI, "BUTTON", u" WiFi  \n Settings", 12, 90, 51, 18,
     CHECK | BS_MULTILINE | BS_VCENTER, 0},
    {IDC_WIFI_PATH, "EDIT", nullptr, 65, 92, 301, 12, PATH_FIELD, 0},
    {IDC_BROWSE_WIFI, "BUTTON", u"...", 368, 91, 28, 14, PUSH, 0},
};

// The main dialog's 406 units leave a margin of 7 to the right of its boxes and buttons, which end
// at 399.
const AFX_DLGTEMPLATE dialogs[] = {
    {IDD_ABOUTBOX, u"About Pellum GPS_Updater", 235, 55, u"MS Shell Dlg", 8,
     DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, aboutItems,
     static_cast<int>(std::size(aboutItems))},
    {IDD_FWLOAD_DIALOG, u"PX41DN Updater 4.0", 406, 272, u"MS Shell Dlg", 10,
     DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
     WS_EX_APPWINDOW, mainItems, static_cast<int>(std::size(mainItems))},
};

// The ampersand makes the letter after it the item's access key.
const AFX_STRINGRES strings[] = {
    {IDS_ABOUTBOX, u"&About T-ORB_Updater....."},
};

// The ":/" prefix names a file in Qt's resource system, so the icon has to be built into the
// program.
const AFX_ICONRES icons[] = {
    {IDR_MAINFRAME, ":/fwload/fwload.svg"},
};

} // namespace

// Each table is paired with its own std::size, so an entry added above is counted without a change
// here.
const AFX_RESOURCES afxModuleResources = {
    dialogs, static_cast<int>(std::size(dialogs)), strings, static_cast<int>(std::size(strings)),
    icons,   static_cast<int>(std::size(icons)),
};
