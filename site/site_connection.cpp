/*
 * Runs SQL on a PostgreSQL site through libpq's non-blocking calls, so that a deadline or a stop
 * descriptor can end a wait on the socket. Connect() must succeed before Exec(), which sends one
 * command string, flushes it, and reads results until libpq says there are no more. Waits go
 * through WaitOn(), and one that ends other than Ready closes the connection, because a command
 * left halfway would get in the way of the next. An SQL error that leaves the connection up is
 * returned as text, and the connection stays usable for another Exec().
 */
#include "site/site_connection.h"

#include <cerrno>
#include <libpq-fe.h>
#include <poll.h>

#include "site/site_config.h"
#include "site/site_text.h"

namespace fwsite {
namespace {

constexpr const char* STOPPED = "stopped before the site answered";
constexpr const char* TIMED_OUT = "the site did not answer in time";

enum class Waited { Ready, Stopped, TimedOut, Failed };

// Until the socket is ready for `events`, stopFd is readable, or the deadline.
Waited WaitOn(int socket, short events, const SiteWait& wait) {
    if (socket < 0) {
        return Waited::Failed;
    }
    for (;;) {
        // Rounded up, so 0.4 ms left waits 1 ms rather than spinning with a timeout of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            wait.deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{socket, events, 0}, {wait.stopFd, POLLIN, 0}};
        const nfds_t count = wait.stopFd >= 0 ? 2 : 1;
        // A deadline already past still polls once with 0, so a socket that is ready then counts
        // as Ready. Longer waits are cut into slices of at most 60 s, which keeps the value within
        // an int, and the loop works out the rest afresh.
        const int timeout =
            left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Waited::Failed;
        }
        // A stop wins over a socket ready at the same moment.
        if (count == 2 && fds[1].revents != 0) {
            return Waited::Stopped;
        }
        // Errors and hang-ups count as ready too; the libpq call that follows finds the failure
        // and words it.
        if (fds[0].revents != 0) {
            return Waited::Ready;
        }
        if (left.count() <= 0) {
            return Waited::TimedOut;
        }
    }
}

std::string Why(Waited waited) {
    return waited == Waited::Stopped    ? STOPPED
           : waited == Waited::TimedOut ? TIMED_OUT
                                        : "the connection to the site was lost";
}

SiteConnection::Rows RowsOf(const PGresult* result) {
    SiteConnection::Rows rows;
    const int columns = PQnfields(result);
    for (int row = 0; row < PQntuples(result); ++row) {
        auto& values = rows.rows.emplace_back();
        values.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            // PQgetvalue() gives an empty string for NULL, so only this test keeps NULL and ''
            // apart.
            if (PQgetisnull(result, row, column) != 0) {
                values.emplace_back(std::nullopt);
            } else {
                values.emplace_back(
                    std::string(PQgetvalue(result, row, column),
                                static_cast<std::size_t>(PQgetlength(result, row, column))));
            }
        }
    }
    return rows;
}

} // namespace

SiteConnection::SiteConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

SiteConnection::~SiteConnection() {
    Close();
}

std::optional<std::string> SiteConnection::Connect(const SiteWait& wait) {
    // A second Connect() starts afresh, dropping any connection still open.
    Close();
    if (auto refused = CheckConninfo(conninfo_)) {
        return refused;
    }
    // Before the conninfo, which may name its own.
    const char* keywords[] = {"application_name", "connect_timeout", "dbname", nullptr};
    const char* values[] = {"fwload", "10", conninfo_.c_str(), nullptr};
    // The final 1 has libpq expand dbname as a whole connection string, and settings in it
    // override those listed earlier.
    conn_ = PQconnectStartParams(keywords, values, 1);
    if (conn_ == nullptr) {
        return std::string("cannot connect to the site: out of memory");
    }
    // The server's notices ("already exists, skipping") are not for the operator.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // libpq asks callers to act as if the last poll had said "writing" until PQconnectPoll() has
    // first been called.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        // The socket is asked for on each round, since libpq may move to another one while it
        // tries further addresses.
        const Waited waited =
            WaitOn(PQsocket(conn_), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, wait);
        if (waited != Waited::Ready) {
            Close();
            return Why(waited);
        }
        polling = PQconnectPoll(conn_);
    }
    if (polling != PGRES_POLLING_OK || PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it must be copied before Close() frees it.
        std::string error = OneLine(PQerrorMessage(conn_));
        Close();
        return error.empty() ? std::string("cannot connect to the site") : error;
    }
    // In this mode a send may leave data queued instead of blocking, which is why Exec() has to
    // flush.
    if (PQsetnonblocking(conn_, 1) != 0) {
        std::string error = OneLine(PQerrorMessage(conn_));
        Close();
        return error;
    }
    return std::nullopt;
}

// Tells libpq's last known state without asking the server, so a dropped link may show only at the
// next Exec().
bool SiteConnection::Connected() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

std::variant<SiteConnection::Rows, std::string>
SiteConnection::Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                     const SiteWait& wait) {
    if (!Connected()) {
        return std::string("not connected to the site");
    }
    // Holds pointers into params, which must outlive the send; a null pointer stands for SQL NULL.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) {
        // A text parameter ends at its first NUL: the value would be cut short unseen.
        if (param && param->find('\0') != std::string::npos) {
            return std::string("a value for the site holds a NUL byte");
        }
        values.push_back(param ? param->c_str() : nullptr);
    }
    // Without parameters the simple protocol is used, which allows several statements in one
    // string; with them libpq accepts just one.
    const int sent = params.empty()
                         ? PQsendQuery(conn_, sql.c_str())
                         : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0);
    const auto lost = [this]() {
        std::string error = OneLine(PQerrorMessage(conn_));
        Close();
        return error.empty() ? std::string("the connection to the site was lost") : error;
    };
    if (sent == 0) {
        return lost();
    }
    for (;;) {
        // PQflush() gives 0 when all is sent, 1 while data is still queued and -1 on failure.
        const int flushed = PQflush(conn_);
        if (flushed == 0) {
            break;
        }
        if (flushed < 0) {
            return lost();
        }
        const Waited waited = WaitOn(PQsocket(conn_), POLLIN | POLLOUT, wait);
        if (waited != Waited::Ready) {
            Close();
            return Why(waited);
        }
        // The server may be answering (or refusing) before it has read everything.
        if (PQconsumeInput(conn_) == 0) {
            return lost();
        }
    }
    Rows rows;
    std::optional<std::string> error;
    for (;;) {
        // While PQisBusy() is 0, PQgetResult() does not block; a null result marks the end of the
        // command, and must be reached before another can be sent.
        while (PQisBusy(conn_) == 0) {
            PGresult* result = PQgetResult(conn_);
            if (result == nullptr) {
                if (PQstatus(conn_) == CONNECTION_BAD) {
                    // An error the server sent before the link broke says more than the message
                    // about the break, so it comes first.
                    std::string why = error.value_or(OneLine(PQerrorMessage(conn_)));
                    Close();
                    return why;
                }
                if (error) {
                    return *error;
                }
                return rows;
            }
            switch (PQresultStatus(result)) {
            case PGRES_TUPLES_OK:
                // The last statement decides the rows: "BEGIN; SELECT 1" returns one row, while
                // "SELECT 1; COMMIT" returns none.
                rows = RowsOf(result);
                break;
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:
                rows = {};
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH:
                // Never asked for: nothing sane can follow on this connection.
                PQclear(result);
                Close();
                return std::string("the site began a copy that was not asked for");
            default:
                // Only the first error is kept, and reading goes on so that the connection is left
                // ready for the next command.
                if (!error) {
                    // Without the context, which may quote the batch's data at length.
                    char* message =
                        PQresultVerboseErrorMessage(result, PQERRORS_DEFAULT, PQSHOW_CONTEXT_NEVER);
                    error = OneLine(message != nullptr ? message : "");
                    PQfreemem(message);
                    if (error->empty()) {
                        error = OneLine(PQerrorMessage(conn_));
                    }
                }
                break;
            }
            PQclear(result);
        }
        const Waited waited = WaitOn(PQsocket(conn_), POLLIN, wait);
        if (waited != Waited::Ready) {
            Close();
            return Why(waited);
        }
        if (PQconsumeInput(conn_) == 0) {
            return lost();
        }
    }
}

// False also when there is no connection, so it says nothing about TLS before Connect().
bool SiteConnection::TlsInUse() const {
    return Connected() && PQsslInUse(conn_) != 0;
}

std::string SiteConnection::User() const {
    if (!Connected()) {
        return {};
    }
    const char* user = PQuser(conn_);
    return user != nullptr ? user : "";
}

void SiteConnection::Close() {
    if (conn_ != nullptr) {
        PQfinish(conn_);
        // Cleared so that a repeated call, such as the destructor's after a failed Connect(), does
        // not free the connection twice.
        conn_ = nullptr;
    }
}

} // namespace fwsite
