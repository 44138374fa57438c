// Running the built `tolvane` program on temporary BBS directories.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace tolvane::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // killed by Wait(limit)
};

// What the child runs under, besides its arguments and environment.
struct ChildSetup {
    std::vector<std::string> environment;
    // RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it fails with EFBIG,
    // as it would on a full disk.
    std::optional<std::uint64_t> fileSizeLimit;
    std::optional<uid_t> user;  // run as this user and its group (needs root)
    std::filesystem::path input = "/dev/null";
};

// A started program, its standard input /dev/null or the file `input`, its
// output into files.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   const std::filesystem::path& input = "/dev/null");
    RunningProgram(const std::vector<std::string>& args, const ChildSetup& setup);
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram();
    ProgramResult Wait();
    // Waits at most `limit`; a program still running then is killed and
    // the result says it timed out.
    ProgramResult Wait(std::chrono::milliseconds limit);
    void Kill();
    // How far the program read its standard input (it shares the open file).
    long InputRead() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

// The path of the program under test.
std::string TolvaneProgram();

// Runs `tolvane ARGS...` to its end.
ProgramResult RunTolvane(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
// The same, killed after `limit`: for runs that must not hang.
ProgramResult RunTolvaneWithin(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                               const ChildSetup& setup = {});

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// One SQL statement on a bbs.db; fails the test on error.
void Sql(const std::filesystem::path& database, const std::string& statement);
// The first column of the first row as an integer, text or bytes.
std::int64_t SqlInteger(const std::filesystem::path& database, const std::string& query);
std::string SqlText(const std::filesystem::path& database, const std::string& query);

// The suite's PostgreSQL server, from TOLVANE_TEST_POSTGRES (a libpq keyword
// text without dbname; ./build.sh test starts a throwaway server and sets it).
const char* TestServerText();

// Call first in a test or SetUp that needs the server: without one the test
// is skipped with a loud line, except under CI=true, where it fails.
void RequireTestServer();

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
