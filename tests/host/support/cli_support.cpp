/*
 * Runs the program under test as a child process and collects its exit status and output, with
 * helpers for files, SQLite databases and temporary folders. A RunningProgram prepares its files,
 * arguments and environment, forks, and sends the child's output to two temporary files. Wait
 * follows the child through its pidfd, kills it at the limit, and then lets Collect read and
 * delete those files. WaitForError therefore has to come before Wait. Problems are mostly recorded
 * as failures of the running test and not thrown.
 */
#include "cli_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <iterator>
#include <sstream>

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace tolvane::testing {
namespace fs = std::filesystem;

namespace {

// mkstemp creates the file, which reserves the name. The constructor later opens it without
// O_CREAT, so if creation failed here, that open fails and is reported there.
fs::path UniqueOutputFile(const char* kind) {
    std::string pattern = (fs::temp_directory_path() / ("tolvane-" + std::string(kind) + "-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
}

// A test that waits for a program without a limit of its own gives up after
// this, well inside ctest's time-out, and names the program.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::seconds(100);

// Cuts at the first equals sign: "A=b=c" gives "A". A bare name has none and is returned whole.
std::string NameOf(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// This process's environment without the settings a test must give
// explicitly, then the test's own: "NAME=value" sets, a bare "NAME" removes.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
    // These two are dropped even when the test says nothing of them, so the developer's own shell
    // cannot change a result.
    std::set<std::string> replaced = {"NO_COLOR", "TOLVANE_DATABASE"};
    for (const std::string& setting : settings) replaced.insert(NameOf(setting));
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!replaced.contains(NameOf(*entry))) environment.emplace_back(*entry);
    for (const std::string& setting : settings)
        if (setting.find('=') != std::string::npos) environment.push_back(setting);
    return environment;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until execve
// has used them. The null at the end is how execve finds the end of the list.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The account's group, looked up before the fork: getpwuid may lock and
// allocate, which a forked child of a threaded process must not.
gid_t GroupOf(uid_t user) {
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Without an account for this user, the group takes the user's own number.
    return ::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
               ? account.pw_gid
               : static_cast<gid_t>(user);
}

// Meant for a person reading a failure message, not for a shell. The words init, "my bbs" and an
// empty one give: init 'my bbs' ''.
std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        const bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$") == std::string::npos;
        line += plain ? arg : "'" + arg + "'";
    }
    return line;
}

// Waits until `pid` ends or `deadline` passes, on the process's own pidfd
// rather than by polling; true when it ended.
bool WaitForEnd(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline, int& status) {
    while (true) {
        // Asked before the deadline is looked at, so a child that has already ended counts as
        // ended even when no time is left.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ended{pidfd, POLLIN, 0};
        // The time left was rounded down, so 5.7 ms became 5; adding one makes poll sleep past the
        // deadline instead of waking just before it. The cap of 60000 keeps the value within an
        // int, and the loop simply polls again after it.
        if (::poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000))) < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

// The port in the zeroed address is 0, which asks the kernel to choose a free one; getsockname
// then reads the choice back. Nothing stays reserved, since the socket is closed before the
// return. Gives -1 when any step fails.
int FreePort(const char* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socklen_t length = sizeof socketAddress;
    const bool bound = ::inet_pton(AF_INET, address, &socketAddress.sin_addr) == 1 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&socketAddress), &length) == 0;
    ::close(fd);
    return bound ? ntohs(socketAddress.sin_port) : -1;
}

// The environment variable comes first, so the same tests can be run against another program than
// the one built with them.
std::string TolvaneProgram() {
    const char* fromEnvironment = std::getenv("TOLVANE_PROGRAM");
    return fromEnvironment != nullptr ? fromEnvironment : TOLVANE_PROGRAM_PATH;
}

// Gives the words to put before a command so that it sees `dir` mounted read-only, in a mount
// namespace of its own. An empty list means that this machine does not allow it.
std::vector<std::string> ReadOnlyMountWords(const fs::path& dir) {
    std::vector<std::string> words = {"/usr/bin/unshare"};
    // Mounting needs root's rights; an ordinary user gets them only inside a user namespace that
    // maps the user to root.
    if (::geteuid() != 0) words.insert(words.end(), {"--user", "--map-root-user"});
    // The shell takes the first word after its script as $0 and the rest as "$@". So the folder
    // must be the last word returned, directly followed by the caller's command.
    words.insert(words.end(), {"--mount", "--", "/bin/sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""});
    if (!fs::exists(words.front())) return {};
    // A trial run with /bin/true, because unshare may be installed and still be forbidden to make
    // namespaces. The first word is left out as it becomes the program to start.
    std::vector<std::string> probe(words.begin() + 1, words.end());
    probe.insert(probe.end(), {dir.string(), "/bin/true"});
    ChildSetup setup;
    setup.program = words.front();
    if (RunningProgram(probe, setup).Wait(std::chrono::seconds(30)).status != 0) return {};
    words.push_back(dir.string());
    return words;
}

ProgramCopy CopyProgramAndModule(const fs::path& dir, const fs::path& module) {
    const fs::path program = TolvaneProgram();
    ProgramCopy copy{dir / "bin" / program.filename(), {}};
    // Keeps the module where it stood relative to the program. With /b/bin/prog and /b/lib/m.so
    // the relative path is ../lib/m.so, and the copy goes to dir/lib/m.so.
    copy.module = (copy.program.parent_path() / fs::relative(module, program.parent_path())).lexically_normal();
    for (const auto& [from, to] : {std::pair{program, copy.program}, std::pair{module, copy.module}}) {
        fs::create_directories(to.parent_path());
        // copy_file throws if the target exists, so `dir` must not hold an earlier copy.
        fs::copy_file(from, to);
    }
    constexpr fs::perms kReadableByAll = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // Lets a child that runs as another user reach and load the copies. The iterator below does
    // not visit `dir` itself, so it is done first and separately.
    fs::permissions(dir, kReadableByAll, fs::perm_options::add);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        fs::permissions(entry.path(), kReadableByAll, fs::perm_options::add);
    return copy;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                               const fs::path& input)
    : RunningProgram(args, ChildSetup{environment, std::nullopt, std::nullopt, std::nullopt, input}) {}

// Everything the child needs is made here, before the fork: between fork and
// exec in a process with other threads only async-signal-safe calls are
// safe, since another thread may have held the allocator's or the
// environment's lock at the moment of the fork.
RunningProgram::RunningProgram(const std::vector<std::string>& args, const ChildSetup& setup)
    : input_(::open(setup.input.c_str(), O_RDONLY | O_CLOEXEC)),
      outFile_(UniqueOutputFile("out")),
      errFile_(UniqueOutputFile("err")) {
    std::vector<std::string> argv = {setup.program ? setup.program->string() : TolvaneProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    command_ = CommandLine(argv);
    std::vector<std::string> environment = ChildEnvironment(setup.environment);
    std::vector<char*> argvPointers = PointersTo(argv);
    std::vector<char*> environmentPointers = PointersTo(environment);
    // O_CLOEXEC closes these descriptors at exec. The copies that dup2 makes as 0, 1 and 2 do not
    // inherit the flag, so they alone of the three files stay open in the child.
    const int out = ::open(outFile_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (input_ < 0 || out < 0 || err < 0) {
        ADD_FAILURE() << "cannot prepare the standard files of " << command_ << ": " << std::strerror(errno);
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
        return;
    }
    const std::optional<rlimit> fileSizeLimit =
        setup.fileSizeLimit ? std::optional<rlimit>(rlimit{*setup.fileSizeLimit, *setup.fileSizeLimit}) : std::nullopt;
    const std::optional<uid_t> user = setup.user;
    const gid_t group = user ? GroupOf(*user) : 0;
    // An ignored signal stays ignored across exec. With SIGXFSZ ignored, a write beyond the size
    // limit fails with EFBIG instead of ending the program, so a test can see how the program
    // handles it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const bool endsWithStarter = setup.endsWithStarter;
    // Noted before the fork, so the child can tell whether its parent is still this process.
    const pid_t starter = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
        // The child cannot report a failure to the test, so it ends with a status that tells the
        // step: 125 for its setup, 126 for the change of user, 127 when the program could not be
        // run.
        if (::dup2(input_, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
        if (fileSizeLimit && (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 ||
                              ::setrlimit(RLIMIT_FSIZE, &*fileSizeLimit) != 0))
            ::_exit(125);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*user) != 0)) ::_exit(126);
        // After the change of user, which clears it; the starter may have
        // ended between the fork and here.
        if (endsWithStarter && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != starter)) ::_exit(125);
        ::execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << command_ << ": " << std::strerror(errno);
        return;
    }
    // The number still names this child even if it has already ended, because it stays a zombie
    // until this process waits for it.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// The source is left without a pid, descriptors or file names, so its destructor kills, closes and
// deletes nothing that now belongs to the new object.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      input_(std::exchange(other.input_, -1)),
      outFile_(std::exchange(other.outFile_, {})),
      errFile_(std::exchange(other.errFile_, {})),
      command_(std::move(other.command_)) {}

RunningProgram::~RunningProgram() {
    // A program the test never waited for must not outlive it.
    if (pid_ > 0) {
        Kill();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The names are empty once Collect has removed the files or a move has taken them. The error
    // code keeps remove from throwing out of the destructor.
    if (!outFile_.empty()) {
        std::error_code ignored;
        fs::remove(outFile_, ignored);
        fs::remove(errFile_, ignored);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (input_ >= 0) ::close(input_);
}

void RunningProgram::Kill() {
    // After Collect the pid is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void RunningProgram::Signal(int signalNumber) {
    if (pid_ > 0) ::kill(pid_, signalNumber);
}

// The child's standard input is a duplicate of input_ and shares its file offset, so the position
// seen here is how far the child has read, including what it only buffered.
long RunningProgram::InputRead() const { return static_cast<long>(::lseek(input_, 0, SEEK_CUR)); }

ProgramResult RunningProgram::Wait() { return Wait(kLongestWait); }

ProgramResult RunningProgram::Wait(std::chrono::milliseconds limit) {
    int status = 0;
    // Nothing to wait for: the program never started, or its result was collected before.
    if (pid_ <= 0) return Collect(false, status);
    if (WaitForEnd(pid_, pidfd_, std::chrono::steady_clock::now() + limit, status)) return Collect(true, status);
    Kill();
    // The killed child is reaped before its files are read, so it can write nothing more after
    // that.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Passes false so that the result does not take a status from the kill.
    ProgramResult result = Collect(false, status);
    result.timedOut = true;
    ADD_FAILURE() << "gave up waiting after " << limit.count() << " ms for " << command_
                  << "; it was killed. Its standard error so far:\n" << result.err;
    return result;
}

bool RunningProgram::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The watch only tells that something changed; the text itself is searched in the whole file
    // each time, so it is found even when several writes made it up.
    const int changes = ::inotify_init1(IN_CLOEXEC);
    if (changes < 0 || ::inotify_add_watch(changes, errFile_.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        ADD_FAILURE() << "cannot watch the standard error of " << command_ << ": " << std::strerror(errno);
        if (changes >= 0) ::close(changes);
        return false;
    }
    bool found = false;
    while (true) {
        // Read after the watch is in place, so that no write falls between.
        found = ReadBytes(errFile_).find(text) != std::string::npos;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A text that is there counts even when the time has just run out.
        if (found || left.count() <= 0) break;
        pollfd events[2] = {{changes, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        if (::poll(events, 2, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000))) < 0 && errno != EINTR)
            break;
        if (events[0].revents & POLLIN) {
            char drained[4096];
            // Empties the queue, or poll would return at once for changes already seen. What the
            // events say does not matter, since the loop reads the file again.
            [[maybe_unused]] const ssize_t ignored = ::read(changes, drained, sizeof drained);
        } else if (events[1].revents & POLLIN) {
            // The program may have written its last words between the read above and its end, so
            // the file is read once more.
            found = ReadBytes(errFile_).find(text) != std::string::npos;
            break;  // the program ended without saying it
        }
    }
    ::close(changes);
    if (!found)
        ADD_FAILURE() << command_ << " did not write \"" << text << "\" to its standard error within " << limit.count()
                      << " ms; it wrote:\n" << ReadBytes(errFile_);
    return found;
}

ProgramResult RunningProgram::Collect(bool ended, int status) {
    ProgramResult result;
    // A child ended by a signal has no exit status, so the field keeps its initial value.
    if (ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // The child has been reaped or never ran. From here on Kill, Signal and the destructor leave
    // the number alone, which the kernel may give to another process.
    pid_ = -1;
    result.out = ReadBytes(outFile_);
    result.err = ReadBytes(errFile_);
    fs::remove(outFile_);
    fs::remove(errFile_);
    outFile_.clear();
    errFile_.clear();
    return result;
}

bool WaitUntil(const std::function<bool()>& condition, const std::string& what, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so it is asked at least once even with a limit of
    // zero, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "gave up after " << limit.count() << " ms waiting until " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ProgramResult RunTolvane(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return RunningProgram(args, environment).Wait();
}

ProgramResult RunTolvaneWithin(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                               const ChildSetup& setup) {
    return RunningProgram(args, setup).Wait(limit);
}

// A file that cannot be opened gives an empty text, the same as an empty file; where the
// difference matters, the caller must check that it exists.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A last line without a line feed counts, and a final line feed adds no empty line: "a\n\nb\n"
// gives "a", "" and "b". A carriage return stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void Sql(const fs::path& database, const std::string& statement) {
    sqlite3* db = nullptr;
    // Opened without the create flag, so a wrong path fails here instead of making an empty
    // database. The ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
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
    // Takes the type that `read` returns, starting at zero or empty. That value is returned when
    // there is no row, along with a recorded failure.
    decltype(read(statement)) value{};
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = read(statement);
    else
        ADD_FAILURE() << "no row for " << query << ": " << sqlite3_errmsg(db);
    // Must come before the close, which SQLite refuses while a statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

}  // namespace

std::int64_t SqlInteger(const fs::path& database, const std::string& query) {
    return QueryFirst(database, query, [](sqlite3_stmt* s) { return std::int64_t{sqlite3_column_int64(s, 0)}; });
}

std::string SqlText(const fs::path& database, const std::string& query) {
    return QueryFirst(database, query, [](sqlite3_stmt* s) {
        // Read as a blob with its length, so zero bytes inside the value survive. SQLite gives a
        // null pointer for NULL and for an empty value, and both become an empty string.
        const void* data = sqlite3_column_blob(s, 0);
        return data ? std::string(static_cast<const char*>(data), sqlite3_column_bytes(s, 0)) : std::string();
    });
}

void InitialisedBbsTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / (folderPrefix_ + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // Only a path so far; the init run below has to create the folder.
    bbs_ = base_ / "bbs";
    const ProgramResult init = RunTolvane({"init", bbs_.string()});
    ASSERT_EQ(init.status, 0) << init.err;
}

void InitialisedBbsTest::TearDown() { std::filesystem::remove_all(base_); }

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // If the folder could not be made, path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

// Picks three lines out of the program's standard error by their exact beginnings, spaces
// included. Lines that are absent leave their fields as they were initialised.
ReportedRun ReadSummary(const std::string& caller, const ProgramResult& result) {
    ReportedRun run{caller, result.status, result.err};
    for (const std::string& line : Lines(result.err)) {
        std::istringstream words(line);
        std::string a, b, arrow;
        // The first two words are the label and are thrown away: "security level 20 -> 30" gives
        // 20 before and 30 after.
        if (line.starts_with("  security level  ")) words >> a >> b >> run.levelBefore >> arrow >> run.levelAfter;
        if (line.starts_with("  minutes left    ")) words >> a >> b >> run.minutesBefore >> arrow >> run.minutesAfter;
        if (line.starts_with("  message posted  ")) run.messagePosted = line != "  message posted  none";
    }
    return run;
}

}  // namespace tolvane::testing
