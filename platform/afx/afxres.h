// The resource "script" of the dialog framework: dialog templates, the string table and
// icons as plain data, with the window and control style bits they use. Plain data, no Qt.
#pragma once

#include "platform/win32/win32_types.h"

// Window styles.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

// Extended window styles.
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u

// Dialog styles.
#define DS_FIXEDSYS 0x0008u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// Edit control styles.
#define ES_LEFT 0x0000u
#define ES_MULTILINE 0x0004u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u

// Button styles.
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_GROUPBOX 0x0007u
#define BS_TYPEMASK 0x000Fu
#define BS_VCENTER 0x0C00u
#define BS_MULTILINE 0x2000u

// Static control styles.
#define SS_LEFT 0x0000u
#define SS_NOPREFIX 0x0080u

// Progress bar styles.
#define PBS_SMOOTH 0x01u

// One control of a dialog template; position and size in dialog units.
struct AFX_DLGITEM {
    int id;
    const char* windowClass; // "BUTTON", "EDIT", "STATIC", "msctls_progress32"
    LPCTSTR text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

// A dialog template: its frame, font and controls in template (and tab) order.
struct AFX_DLGTEMPLATE {
    UINT id;
    LPCTSTR caption;
    short cx, cy;
    LPCTSTR fontFace;
    short pointSize;
    DWORD style;
    DWORD exStyle;
    const AFX_DLGITEM* items;
    int itemCount;
};

struct AFX_STRINGRES {
    UINT id;
    LPCTSTR text;
};

// An icon: the path of its picture among the compiled-in Qt resources.
struct AFX_ICONRES {
    UINT id;
    const char* qtResourcePath;
};

struct AFX_RESOURCES {
    const AFX_DLGTEMPLATE* dialogs;
    int dialogCount;
    const AFX_STRINGRES* strings;
    int stringCount;
    const AFX_ICONRES* icons;
    int iconCount;
};

// The program's resources, defined by its resource module.
extern const AFX_RESOURCES afxModuleResources;
