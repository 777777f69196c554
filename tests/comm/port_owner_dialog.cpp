/*
 * Routes a port's data and closed messages to the test dialog's handlers.
 */
#include "tests/comm/port_owner_dialog.h"

BEGIN_MESSAGE_MAP(PortOwnerDialog, CDialog)
ON_MESSAGE(WM_PORT_DATA, &PortOwnerDialog::OnPortData)
ON_MESSAGE(WM_PORT_CLOSED, &PortOwnerDialog::OnPortClosed)
END_MESSAGE_MAP()
