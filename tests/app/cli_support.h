// Running the built `tolvane` program on temporary BBS directories.
#pragma once

#include <sys/types.h>

#include <utility>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// A started program, its standard input /dev/null or the file `input`, its
// output into files.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   const std::filesystem::path& input = "/dev/null");
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram();
    ProgramResult Wait();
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

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// One SQL statement on a database; fails the test on error.
void Sql(const std::filesystem::path& database, const std::string& statement);
// The first column of the first row as an integer, text or bytes.
std::int64_t SqlInteger(const std::filesystem::path& database, const std::string& query);
std::string SqlText(const std::filesystem::path& database, const std::string& query);

}  // namespace tolvane::testing
