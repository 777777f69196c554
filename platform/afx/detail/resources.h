// Looks the program's resources up: dialog templates, strings and icons.
#pragma once

#include <QIcon>

#include "platform/afx/afxres.h"

namespace afx {

const AFX_DLGTEMPLATE* FindDialogTemplate(UINT id);
const AFX_STRINGRES* FindStringResource(UINT id);
// An icon's handle is its entry in the resource table: it lives as long as the program.
HICON FindIconHandle(UINT id);
// The icon's picture at the usual sizes; a null icon for a null or unknown handle.
QIcon IconFromHandle(HICON icon);

} // namespace afx
