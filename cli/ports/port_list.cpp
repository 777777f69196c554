#include "cli/ports/port_list.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/fwloaddlg.h"
#include "cli/events/device_model.h"
#include "cli/events/stop_signals.h"
#include "cli/events/updater_events.h"
#include "cli/exit_status.h"
#include "cli/report/json_events.h"
#include "cli/report/terminal_text.h"
#include "platform/afx/automation.h"
#include "platform/linux/port_holders.h"
#include "platform/linux/serialcomm_map.h"
#include "platform/linux/usb_cdc_ports.h"
#include "platform/linux/usb_identity.h"
#include "platform/win32/win32.h"

namespace fwcli {
namespace {

struct PortAnswer {
    std::string port;
    std::optional<std::string> model; // nullopt: nothing answered in time
    std::optional<fwlinux::UsbIdentity> usb;
    // Another program had the port, so it could not be asked; who, where the system tells.
    bool busy = false;
    std::vector<fwlinux::PortHolder> holders;
};

// The updater's own connection, narrowed to this one port, for at most `seconds`.
PortAnswer Ask(const std::string& port, int seconds) {
    PortAnswer answer{port, std::nullopt, fwlinux::UsbIdentityOf(port), false, {}};
    fwlinux::SetSerialPortFilter(port);
    Win32ForgetLastOpenErrno();
    // Before the dialog: told until the dialog is gone.
    UpdaterEvents events;
    std::optional<ConnectedDevice> device;
    auto dialog = std::make_unique<CfwloadDlg>();
    if (!dialog->Create(IDD_FWLOAD_DIALOG)) {
        return answer;
    }
    dialog->SetUpdaterListener(&events);
    automation::RunUntil(
        [&] {
            for (const UpdaterEvent& event : events.Take()) {
                if (const auto* connected = std::get_if<ConnectedDevice>(&event)) {
                    device = *connected;
                }
            }
            return StopSignal() != 0 || device.has_value();
        },
        seconds * 1000, 20);
    if (device) {
        answer.model = ModelShown(*device);
    } else if (const int error = Win32LastOpenErrno(); error == EWOULDBLOCK || error == EBUSY) {
        // The updater's last try to open it was refused: TIOCEXCL or the lock of another.
        answer.busy = true;
        answer.holders = fwlinux::PortHolders(port);
    }
    if (::IsWindow(dialog->GetSafeHwnd())) {
        automation::Click(*dialog, IDC_EXIT);
    }
    return answer;
}

void Print(const PortAnswer& a, bool json) {
    if (json) {
        PrintJsonLine(
            JsonObject()
                .Text("event", "port")
                .Text("port", a.port)
                .Bool("answered", a.model.has_value())
                .Bool("busy", a.busy)
                .Raw("held_by", HoldersJson(a.holders))
                .Maybe("model", a.model)
                .Maybe("usb_vendor", a.usb ? std::optional(a.usb->vendor) : std::nullopt)
                .Maybe("usb_product", a.usb ? std::optional(a.usb->product) : std::nullopt)
                .Maybe("usb_serial", a.usb ? a.usb->serial : std::nullopt));
        return;
    }
    // The port's path, the model and the udev record's texts, as a terminal shows them.
    char line[512];
    std::snprintf(line, sizeof line, "%-24s %-10s", TerminalText(a.port).c_str(),
                  a.model  ? TerminalText(*a.model).c_str()
                  : a.busy ? "busy"
                           : "no answer");
    std::string text = line;
    if (!a.holders.empty()) {
        text += " held by " + fwlinux::DescribeHolders(a.holders);
    }
    if (a.usb) {
        text += " USB " + TerminalText(a.usb->vendor) + ":" + TerminalText(a.usb->product) +
                " serial " + (a.usb->serial ? TerminalText(*a.usb->serial) : "-");
    }
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int ListPorts(const Command& command) {
    InstallStopSignals();
    bool anyAnswered = false;
    // The ports the updater would take, as its scan meets them.
    for (const std::string& port : fwlinux::UsbCdcPortPaths(fwlinux::UnfilteredSerialCommMap())) {
        if (StopSignal() != 0) {
            return ExitStatusForSignal(StopSignal());
        }
        const PortAnswer answer = Ask(port, command.waitSeconds);
        anyAnswered = anyAnswered || answer.model.has_value();
        Print(answer, command.service.json);
    }
    if (StopSignal() != 0) {
        return ExitStatusForSignal(StopSignal());
    }
    return anyAnswered ? EXIT_UPDATED : EXIT_NO_DEVICE;
}

} // namespace fwcli
