/*
 * Connects tests to PostgreSQL through libpq: one-shot queries, held connections, throwaway
 * databases and a private server. PgSql, PgInteger and PgText go through PgQuery, which opens a
 * connection, runs the text, hands the result to a reader and closes again. ThrowawayDatabase
 * creates and drops its database over such connections, while OwnServer drives a script that
 * starts, crashes, resumes and stops a server in a temporary folder. Query errors are recorded as
 * test failures and the functions still return, so callers may get a zero or empty value.
 */
#include "pg_support.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "cli_support.h"

namespace tolvane::testing {

// A variable that is set but empty counts as not set.
const char* TestServerText() {
    const char* text = std::getenv("TOLVANE_TEST_POSTGRES");
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

bool TestServerDemanded() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

void SayNoTestServer() {
    std::cerr << "*** SKIPPED: no PostgreSQL test server (TOLVANE_TEST_POSTGRES is not set; "
                 "./build.sh test starts one) ***\n";
}

// Needs TestServerText() to be non-null. The last host= word wins, and without one the folder is
// /tmp: "host=/run/pg user=a" gives /run/pg/.s.PGSQL.5432.
std::filesystem::path TestServerSocket() {
    std::istringstream words(TestServerText());
    std::string folder = "/tmp";
    for (std::string word; words >> word;)
        if (word.starts_with("host=")) folder = word.substr(5);
    return std::filesystem::path(folder) / ".s.PGSQL.5432";
}

namespace {

// A connection just closed holds its slot until its backend has ended, so
// a server with no slot to spare (a test's own, made full on purpose) may
// refuse the next one for a moment: that refusal is waited out.
PGconn* ConnectWhenASlotIsFree(const std::string& connectionText) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        PGconn* conn = PQconnectdb(connectionText.c_str());
        const bool full = PQstatus(conn) != CONNECTION_OK &&
                          std::string(PQerrorMessage(conn)).find("too many clients already") != std::string::npos;
        // Other errors come back at once, and after 30 seconds so does the refusal; either way the
        // caller owns the connection and checks its status.
        if (!full || std::chrono::steady_clock::now() >= end) return conn;
        PQfinish(conn);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs `query` and hands its result to `read`; fails the test on error.
template <typename Read>
auto PgQuery(const std::string& connectionText, const std::string& query, Read read) {
    PGconn* conn = ConnectWhenASlotIsFree(connectionText);
    PGresult* result = PQexec(conn, query.c_str());
    // Stays zero or empty when the query fails, since ADD_FAILURE does not return.
    decltype(read(result)) value{};
    const ExecStatusType status = PQresultStatus(result);
    if (PQstatus(conn) != CONNECTION_OK || (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK))
        ADD_FAILURE() << query << ": " << PQerrorMessage(conn);
    else
        value = read(result);
    // The reader must have copied what it needs by now, because PQclear frees the result's values.
    PQclear(result);
    PQfinish(conn);
    return value;
}

// Creating and dropping go through postgres, as a session cannot drop the database it is connected
// to.
std::string AdminText() { return std::string(TestServerText()) + " dbname=postgres"; }

}  // namespace

ThrowawayDatabase::ThrowawayDatabase() {
    static int made = 0;
    // The process id keeps test programs that run at once apart, the counter the databases of one
    // program: tolvane_test_4242_1, then tolvane_test_4242_2.
    name_ = "tolvane_test_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    PgSql(AdminText(), "CREATE DATABASE " + name_);
}

// FORCE ends sessions a test left open, which would otherwise make the drop fail.
ThrowawayDatabase::~ThrowawayDatabase() { PgSql(AdminText(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

namespace {

ProgramResult RunServerScript(const std::string& command, const std::string& folder,
                              const std::vector<std::string>& environment) {
    ChildSetup setup;
    setup.program = TOLVANE_THROWAWAY_SERVER;
    setup.environment = environment;
    return RunTolvaneWithin(std::chrono::seconds(90), {command, folder}, setup);
}

}  // namespace

OwnServer::OwnServer(const std::string& settings) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-pg-own-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the test's own server";
        return;
    }
    // Set before the start, so that the destructor runs stop even when the start failed.
    folder_ = pattern;
    const ProgramResult started = RunServerScript("start", folder_, {"THROWAWAY_OPTIONS=" + settings});
    if (started.status == 0) {
        connectionText_ = started.out.substr(0, started.out.find('\n'));
        return;
    }
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << "the test's own PostgreSQL server did not start: " << started.err;
        return;
    }
    // A constructor cannot skip the test for its caller; connectionText_ stays empty, and the test
    // has to look at Started().
    std::cerr << "*** SKIPPED: the test's own PostgreSQL server did not start: " << started.err << " ***\n";
}

OwnServer::~OwnServer() {
    if (!folder_.empty()) RunServerScript("stop", folder_, {});
}

void OwnServer::Crash() { Script("crash"); }

void OwnServer::Resume() { Script("resume"); }

void OwnServer::Script(const std::string& command, const std::vector<std::string>& environment) {
    const ProgramResult result = RunServerScript(command, folder_, environment);
    EXPECT_EQ(result.status, 0) << "throwaway_server.sh " << command << ": " << result.err;
}

std::string ThrowawayDatabase::ConnectionText() const { return std::string(TestServerText()) + " dbname=" + name_; }

PgHeldConnection::PgHeldConnection(const std::string& connectionText) : conn_(ConnectWhenASlotIsFree(connectionText)) {
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
}

void PgHeldConnection::Execute(const std::string& statement) {
    PGresult* result = PQexec(conn_, statement.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
        ADD_FAILURE() << statement << ": " << PQerrorMessage(conn_);
    PQclear(result);
}

void PgHeldConnection::Close() {
    PQfinish(conn_);
    // PQfinish does nothing on null, so the destructor may call Close again.
    conn_ = nullptr;
}

void PgSql(const std::string& connectionText, const std::string& statements) {
    // PgQuery stores what the reader returns, so the reader needs a value, here an unused 0.
    PgQuery(connectionText, statements, [](PGresult*) { return 0; });
}

std::int64_t PgInteger(const std::string& connectionText, const std::string& query) {
    return PgQuery(connectionText, query, [&](PGresult* result) -> std::int64_t {
        if (PQntuples(result) == 0) {
            ADD_FAILURE() << "no row for " << query;
            return 0;
        }
        // The integer arrives as text. The column must hold a number: a NULL reads as an empty
        // text, on which stoll throws.
        return std::stoll(PQgetvalue(result, 0, 0));
    });
}

std::string PgText(const std::string& connectionText, const std::string& query) {
    return PgQuery(connectionText, query, [&](PGresult* result) -> std::string {
        if (PQntuples(result) == 0) {
            ADD_FAILURE() << "no row for " << query;
            return {};
        }
        const std::string text(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
        constexpr Oid kByteaType = 17;
        if (PQftype(result, 0) != kByteaType) return text;
        std::size_t size = 0;
        // In text form a bytea arrives escaped, such as \x6869 for the two bytes "hi"; size keeps
        // zero bytes inside the value.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text.c_str()), &size);
        std::string value(reinterpret_cast<const char*>(bytes), size);
        // libpq allocated the buffer, so it is freed with PQfreemem, after the copy.
        PQfreemem(bytes);
        return value;
    });
}

}  // namespace tolvane::testing
