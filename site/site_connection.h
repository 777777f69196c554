// One connection to the site, never blocking: connecting, sending and reading wait on the
// server's socket and on the caller's stop descriptor until the deadline. On a stop or the
// deadline the connection is dropped, so the server rolls back whatever was under way.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "site/site_wait.h"

struct pg_conn;

namespace fwsite {

class SiteConnection {
public:
    explicit SiteConnection(std::string conninfo);
    ~SiteConnection();
    SiteConnection(const SiteConnection&) = delete;
    SiteConnection& operator=(const SiteConnection&) = delete;

    // Why the site could not be reached (one line, no password), or none.
    std::optional<std::string> Connect(const SiteWait& wait);
    bool Connected() const;

    struct Rows {
        std::vector<std::vector<std::optional<std::string>>> rows; // text form; none: NULL
    };
    // One statement with bound parameters ($1, $2, ...; none: NULL). Without parameters
    // the text may hold several statements, and the rows are the last one's. An error is
    // the server's or libpq's message on one line.
    std::variant<Rows, std::string> Exec(const std::string& sql,
                                         const std::vector<std::optional<std::string>>& params,
                                         const SiteWait& wait);

    bool TlsInUse() const;
    std::string User() const; // the login connected as; empty when not connected
    void Close();

private:
    std::string conninfo_;
    pg_conn* conn_ = nullptr;
};

} // namespace fwsite
