#include "station/core/site_sync.h"

#include <QDateTime>
#include <QFile>
#include <memory>
#include <optional>

#include "station/core/child_process.h"
#include "station/core/one_shot_child.h"
#include "station/core/site_report.h"

namespace station {
namespace {

// fwload's exit status when no site is configured, or its configuration is refused (and
// for arguments it does not take).
constexpr int NO_SITE_STATUS = 2;

SiteState StateOf(const std::optional<SiteReport>& report, const OneShotEnd& end) {
    SiteState state;
    if (report) {
        state.configured =
            report->configured ? SiteState::Configured::Yes : SiteState::Configured::No;
        state.details = report->error;
        // A site named but refused (a password in its connection string): nothing was
        // counted or tried.
        state.words = report->configured && end.exitStatus == NO_SITE_STATUS
                          ? QStringLiteral("site: not used, its configuration was refused")
                          : SiteStateInWords(*report, QDateTime::currentDateTime());
        return state;
    }
    if (!end.stopped && end.exitStatus == NO_SITE_STATUS) {
        state.configured = SiteState::Configured::No;
        return state;
    }
    state.words = QStringLiteral("site: state not known");
    state.details =
        end.why.isEmpty() ? QStringLiteral("fwload --site-sync told nothing of the site") : end.why;
    return state;
}

} // namespace

SiteSync::SiteSync(QString fwloadProgram, int intervalMs, int deadlineMs, QObject* parent)
    : QObject(parent), m_fwloadProgram(std::move(fwloadProgram)), m_deadlineMs(deadlineMs) {
    m_interval.setInterval(intervalMs);
    connect(&m_interval, &QTimer::timeout, this, &SiteSync::Kick);
}

SiteSync::~SiteSync() {
    delete m_child; // killed and reaped: none outlives the station
}

void SiteSync::Start() {
    m_interval.start();
    QTimer::singleShot(0, this, &SiteSync::Kick);
}

void SiteSync::Kick() {
    if (m_stopped) {
        return;
    }
    if (m_child != nullptr) {
        m_again = true;
        return;
    }
    Sync();
}

void SiteSync::Stop() {
    m_stopped = true;
    m_interval.stop();
    delete m_child;
}

void SiteSync::Sync() {
    m_again = false;
    auto report = std::make_shared<std::optional<SiteReport>>();
    m_child = RunOneShot(
        this,
        {QStringLiteral("fwload --site-sync"),
         QFile::encodeName(m_fwloadProgram),
         {"--site-sync", "--json"},
         m_deadlineMs},
        [report](const QByteArray& line) {
            if (std::optional<SiteReport> told = SiteReportOfLine(line)) {
                *report = std::move(told);
            }
        },
        [this, report](const OneShotEnd& end) { Ended(StateOf(*report, end)); });
}

void SiteSync::Ended(const SiteState& state) {
    m_child = nullptr;
    m_state = state;
    emit synced(m_state);
    if (m_again && !m_stopped) {
        Sync();
    }
}

} // namespace station
