// The suite's PostgreSQL server and throwaway databases on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct pg_conn;

namespace tolvane::testing {

// The suite's PostgreSQL server, from TOLVANE_TEST_POSTGRES (a libpq keyword
// text without dbname; ./build.sh test starts a throwaway server and sets it).
const char* TestServerText();

// First in a test's body, or in its fixture's SetUp, that needs the
// server: without one the test is skipped with a loud line, except under
// CI=true, where it fails; either way the function it stands in returns, so
// nothing after it runs. A macro, since a helper's GTEST_SKIP would return
// from the helper alone.
#define TOLVANE_REQUIRE_TEST_SERVER()                                                          \
    do {                                                                                       \
        if (::tolvane::testing::TestServerText() != nullptr) break;                           \
        if (::tolvane::testing::TestServerDemanded())                                          \
            FAIL() << "TOLVANE_TEST_POSTGRES is not set: in CI the PostgreSQL tests must run"; \
        ::tolvane::testing::SayNoTestServer();                                                 \
        GTEST_SKIP() << "no PostgreSQL test server";                                           \
    } while (false)

// Whether the PostgreSQL tests must run: under CI=true.
bool TestServerDemanded();
// The loud line of a test skipped for want of the server, on stderr.
void SayNoTestServer();

// The Unix socket of the suite's server (its host= folder, port 5432).
std::filesystem::path TestServerSocket();

// A new, empty database on the suite's server, dropped at the end.
class ThrowawayDatabase {
public:
    ThrowawayDatabase();
    ~ThrowawayDatabase();
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    const std::string& Name() const { return name_; }
    // A libpq keyword text for the database.
    std::string ConnectionText() const;

private:
    std::string name_;
};

// A PostgreSQL server of the test's own (tests/postgres/throwaway_server.sh),
// for faults that the suite's shared server must never meet: a crash, a
// restart, a small max_connections. Stopped and removed at the end. Without
// the server's programs the test is skipped, except under CI=true.
class OwnServer {
public:
    // `settings` are added to the server's (e.g. "-c max_connections=5").
    explicit OwnServer(const std::string& settings = "");
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool Started() const { return !connectionText_.empty(); }
    // A libpq keyword text for its database postgres.
    std::string ConnectionText() const { return connectionText_ + " dbname=postgres"; }
    // Stopped at once, as a crash stops it (pg_ctl -m immediate).
    void Crash();
    // Started again after Crash.
    void Resume();

private:
    void Script(const std::string& command, const std::vector<std::string>& environment = {});
    std::string folder_;
    std::string connectionText_;
};

// A connection held open until Close or the end of its scope.
class PgHeldConnection {
public:
    explicit PgHeldConnection(const std::string& connectionText);
    ~PgHeldConnection() { Close(); }
    PgHeldConnection(const PgHeldConnection&) = delete;
    PgHeldConnection& operator=(const PgHeldConnection&) = delete;
    // Runs one statement on it; fails the test on error.
    void Execute(const std::string& statement);
    void Close();

private:
    pg_conn* conn_ = nullptr;
};

// One SQL statement, or several, on a PostgreSQL database; fails the test on error.
void PgSql(const std::string& connectionText, const std::string& statements);
// The first column of the first row as an integer, or as text (bytea as its bytes).
std::int64_t PgInteger(const std::string& connectionText, const std::string& query);
std::string PgText(const std::string& connectionText, const std::string& query);

}  // namespace tolvane::testing
