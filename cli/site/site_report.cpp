/*
 * Words the result of a push for a person or for JSON, and tidies database error messages.
 * SiteReportLine chooses its phrases from the counts and flags of the report, turns the stored UTC
 * time into local time and passes errors through SiteProblem. SiteReportJson hands on the same
 * values without rewording them.
 */
#include "cli/site/site_report.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "site/site_text.h"

namespace fwcli {
namespace {

std::string Runs(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " run" : " runs");
}

// "2027-01-02T10:42:00.000Z" as a moment; nullopt when it is not one.
std::optional<std::time_t> UtcMoment(const std::string& iso) {
    std::tm parts{};
    int year = 0;
    int month = 0;
    // All six numbers must be read; the fraction and the "Z" after them are not looked at. timegm
    // then takes the parts as UTC, where mktime would apply the local zone.
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    return timegm(&parts);
}

// Local time: "10:42" today, "2 Jan 10:42" on an earlier day. The month's name is English
// whatever the locale, as every text of the shell.
std::string LocalTime(const std::string& iso, std::time_t now) {
    const auto moment = UtcMoment(iso);
    if (!moment) {
        // Text that is no time is shown as it stands rather than dropped.
        return iso;
    }
    std::tm then{};
    std::tm today{};
    localtime_r(&*moment, &then);
    localtime_r(&now, &today);
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    // The day of the year alone would take the same day of another year for today.
    if (then.tm_year == today.tm_year && then.tm_yday == today.tm_yday) {
        std::snprintf(text, sizeof text, "%02d:%02d", then.tm_hour, then.tm_min);
    } else {
        std::snprintf(text, sizeof text, "%d %s %02d:%02d", then.tm_mday, MONTHS[then.tm_mon],
                      then.tm_hour, then.tm_min);
    }
    return text;
}

} // namespace

std::string SiteProblem(const std::string& error) {
    std::string message = fwsite::OneLine(error);
    for (std::size_t at = message.find(" LINE "); at != std::string::npos;
         at = message.find(" LINE ", at + 1)) {
        const std::size_t digits = at + 6;
        const std::size_t colon = message.find_first_not_of("0123456789", digits);
        if (colon > digits && colon != std::string::npos && message[colon] == ':') {
            message.erase(at);
            break;
        }
    }
    for (const char* severity : {"ERROR: ", "FATAL: "}) {
        if (message.starts_with(severity)) {
            message.erase(0, std::strlen(severity));
        }
        for (std::size_t at = message.find(std::string(": ") + severity); at != std::string::npos;
             at = message.find(std::string(": ") + severity, at)) {
            // Skips the ": " and erases only the severity: "connection failed: FATAL: no such
            // role" becomes "connection failed: no such role". Each round shortens the message, so
            // searching again from the same place comes to an end.
            message.erase(at + 2, std::strlen(severity));
        }
    }
    return message;
}

std::string SiteReportLine(const SyncReport& report, std::time_t now) {
    // Nothing waiting is not enough for "in sync": an unreached site with an error goes on to the
    // longer line, which says "none waiting" and why.
    if (report.waiting == 0 && (report.reachable || !report.error)) {
        return report.pushed == 0 ? "site: in sync"
                                  : "site: " + Runs(report.pushed) + " pushed, in sync";
    }
    std::string line = "site: ";
    if (report.pushed > 0) {
        line += Runs(report.pushed) + " pushed, ";
    }
    // Nothing waits, but the site could not be told: a bench that has recorded nothing yet.
    line += report.waiting == 0 ? "none waiting" : Runs(report.waiting) + " waiting";
    if (report.skipped) {
        // Another fwload had the history's runs: nothing was tried.
        return report.error ? line + " (" + SiteProblem(*report.error) + ")" : line;
    }
    line += ", ";
    // Runs left over at a site that answered were refused. With 2 pushed, 1 waiting and error "x"
    // the line is "site: 2 runs pushed, 1 run waiting, refused (x)".
    if (report.reachable) {
        line += "refused";
    } else {
        line += "unreachable";
        if (report.unreachableSince) {
            line += " since " + LocalTime(*report.unreachableSince, now);
        }
    }
    if (report.error) {
        line += " (" + SiteProblem(*report.error) + ")";
    }
    return line;
}

JsonObject SiteReportJson(const SyncReport& report) {
    JsonObject object;
    // The time is withheld when the site was reached, so the event never pairs reachable true with
    // an outage. The error goes out as it came, without SiteProblem.
    object.Text("event", "site")
        .Raw("port", "null")
        .Bool("configured", report.configured)
        .Bool("reachable", report.reachable)
        .Number("pushed", report.pushed)
        .Number("waiting", report.waiting)
        .Maybe("unreachable_since", report.reachable ? std::nullopt : report.unreachableSince)
        .Maybe("error", report.error);
    return object;
}

} // namespace fwcli
