/*
 * Starts the program under test as a child process, gathers its exit status and output, and reads
 * or changes the files and SQLite databases that the tests inspect. The child writes to two
 * temporary files rather than pipes, so it cannot block on output that nobody has read yet. A
 * `RunningProgram` owns the child, the input descriptor and those files. Both forms of waiting end
 * in `Collect`, which reads the files and deletes them, so a result can be fetched once. The SQL
 * helpers open and close a connection on each call and hold no lock in between.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tolvane::testing {
namespace fs = std::filesystem;

namespace {

// mkstemp replaces the X's in place, so the returned pattern is the path of a new, empty file. The
// child can therefore open it without O_CREAT.
fs::path UniqueOutputFile(const char* kind) {
    std::string pattern = (fs::temp_directory_path() / ("tolvane-" + std::string(kind) + "-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
}

}  // namespace

std::string TolvaneProgram() {
    const char* fromEnvironment = std::getenv("TOLVANE_PROGRAM");
    return fromEnvironment != nullptr ? fromEnvironment : TOLVANE_PROGRAM_PATH;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                               const fs::path& input)
    : RunningProgram(args, ChildSetup{environment, std::nullopt, std::nullopt, std::nullopt, input}) {}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const ChildSetup& setup)
    : input_(::open(setup.input.c_str(), O_RDONLY | O_CLOEXEC)),
      outFile_(UniqueOutputFile("out")),
      errFile_(UniqueOutputFile("err")) {
    const std::vector<std::string>& environment = setup.environment;
    std::vector<std::string> argv = {setup.program ? setup.program->string() : TolvaneProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = input_;
        const int out = ::open(outFile_.c_str(), O_WRONLY | O_TRUNC);
        const int err = ::open(errFile_.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // An ignored signal stays ignored across exec, so the program sees a failed write instead
        // of being killed. The limit covers the two output files as well.
        if (setup.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {*setup.fileSizeLimit, *setup.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The groups go first, because after setuid to an ordinary user the process may no longer
        // change them. The output files are already open by now; mkstemp made them readable and
        // writable by the parent's user alone.
        if (setup.user) {
            const passwd* account = ::getpwuid(*setup.user);
            const gid_t group = account != nullptr ? account->pw_gid : *setup.user;
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*setup.user) != 0) ::_exit(126);
        }
        ::unsetenv("NO_COLOR");
        ::unsetenv("TOLVANE_DATABASE");
        // putenv keeps the pointer, not a copy; the strings live in `setup`, which outlasts the
        // execv. Coming after the unsetenv calls, a setting here can bring either variable back.
        for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
}

// The source is left with -1 in both numbers, so its destructor neither kills the child nor closes
// the input.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      outFile_(std::move(other.outFile_)),
      errFile_(std::move(other.errFile_)) {}

RunningProgram::~RunningProgram() {
    // A program the test never waited for must not outlive it.
    if (pid_ > 0) {
        // Kill alone would leave a zombie and the output files; Wait reaps the child and deletes
        // them.
        Kill();
        Wait();
    }
    if (input_ >= 0) ::close(input_);
}

void RunningProgram::Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// Seeking by 0 moves nothing. The offset belongs to the open file that parent and child share
// since the fork, so it shows the child's reads.
long RunningProgram::InputRead() const { return static_cast<long>(::lseek(input_, 0, SEEK_CUR)); }

ProgramResult RunningProgram::Wait() {
    int status = 0;
    const bool ended = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
    return Collect(ended, status);
}

// A child ended by a signal keeps the status -1. Clearing pid_ stops a later Kill from hitting a
// process that has been given the same number.
ProgramResult RunningProgram::Collect(bool ended, int status) {
    ProgramResult result;
    if (ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    pid_ = -1;
    result.out = ReadBytes(outFile_);
    result.err = ReadBytes(errFile_);
    fs::remove(outFile_);
    fs::remove(errFile_);
    return result;
}

ProgramResult RunningProgram::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return Collect(true, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the blocking Wait that follows does not depend on the program's
    // cooperation.
    Kill();
    ProgramResult result = Wait();
    result.timedOut = true;
    return result;
}

ProgramResult RunTolvane(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return RunningProgram(args, environment).Wait();
}

ProgramResult RunTolvaneWithin(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                               const ChildSetup& setup) {
    return RunningProgram(args, setup).Wait(limit);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits at "\n" alone: "a\r\nb\n" gives "a\r" and "b", with no empty line at the end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void Sql(const fs::path& database, const std::string& statement) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of making a new database.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    // EXPECT, not ASSERT, so that the message is freed and the database closed after a failure
    // too.
    EXPECT_EQ(result, SQLITE_OK) << statement << ": " << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

namespace {

template <typename Read>
auto QueryFirst(const fs::path& database, const std::string& query, Read read) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // The result type is whatever `read` returns. After a failure the caller gets its empty value,
    // 0 or "", and the test is marked as failed.
    decltype(read(statement)) value{};
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = read(statement);
    else
        ADD_FAILURE() << "no row for " << query << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

}  // namespace

std::int64_t SqlInteger(const fs::path& database, const std::string& query) {
    return QueryFirst(database, query, [](sqlite3_stmt* s) { return std::int64_t{sqlite3_column_int64(s, 0)}; });
}

// Reading a blob with its byte count keeps zero bytes inside the value. NULL and empty values have
// no data pointer and become an empty string.
std::string SqlText(const fs::path& database, const std::string& query) {
    return QueryFirst(database, query, [](sqlite3_stmt* s) {
        const void* data = sqlite3_column_blob(s, 0);
        return data ? std::string(static_cast<const char*>(data), sqlite3_column_bytes(s, 0)) : std::string();
    });
}

void InitialisedBbsTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / (folderPrefix_ + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set before init runs, so TearDown removes the folder even when init fails.
    base_ = pattern;
    bbs_ = base_ / "bbs";
    const ProgramResult init = RunTolvane({"init", bbs_.string()});
    ASSERT_EQ(init.status, 0) << init.err;
}

void InitialisedBbsTest::TearDown() { std::filesystem::remove_all(base_); }

}  // namespace tolvane::testing
