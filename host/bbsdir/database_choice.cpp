#include "host/bbsdir/database_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "host/base/ascii_text.h"
#include "host/base/host_error.h"

namespace tolvane::host::bbsdir {
namespace {

constexpr std::string_view kLineBlanks = " \t\r";  // with the CR of a CRLF line

// Only a key of plain letters is quoted back: any other text before an '='
// may be a connection URI, password and all.
bool IsPlainWord(const std::string& key) {
    if (key.empty() || key.size() > 32) return false;
    for (const char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

Failure ConfFailure(std::string line) { return {0, std::move(line)}; }

// The connection text of tolvane.conf, unset without one. No line here
// quotes the file's text: it may hold a password.
HostResult<std::optional<std::string>> ReadDatabaseConf(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::optional<std::string>();
    std::ifstream in(path);
    if (!in) return ConfFailure("cannot read " + path.string());
    std::optional<std::string> database;
    int number = 0;
    for (std::string read; std::getline(in, read);) {
        ++number;
        const std::string_view line = base::Trim(read, kLineBlanks);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = fmt::format("{} line {}: ", path.string(), number);
        const auto equals = line.find('=');
        const std::string key(equals == std::string_view::npos ? std::string_view()
                                                                : base::Trim(line.substr(0, equals), kLineBlanks));
        if (!IsPlainWord(key)) return ConfFailure(where + "not a setting; write database = CONNECTION");
        if (key != "database") return ConfFailure(where + "unknown setting \"" + key + "\"; the only one is database");
        if (database) return ConfFailure(where + "database is set twice");
        database = std::string(base::Trim(line.substr(equals + 1), kLineBlanks));
        if (database->empty()) return ConfFailure(where + "database has no value");
    }
    if (in.bad()) return ConfFailure("cannot read " + path.string());
    return database;
}

}  // namespace

HostResult<DatabaseChoice> ReadDatabaseChoice(const BbsLayout& layout) {
    const char* variable = std::getenv(kDatabaseVariable);
    if (variable != nullptr && variable[0] != '\0') return DatabaseChoice{std::string(variable)};
    HostResult<std::optional<std::string>> conf = ReadDatabaseConf(layout.ConfFile());
    if (!conf) return conf.Error();
    return DatabaseChoice{std::move(*conf)};
}

HostStatus WriteDatabaseConf(const BbsLayout& layout, const std::string& connectionText) {
    if (connectionText.find_first_of("\r\n") != std::string::npos)
        return ConfFailure("the database connection text holds a line break");
    const std::string text =
        "# The database that holds this BBS directory's user base: a libpq\n"
        "# connection URI or keyword string. TOLVANE_DATABASE overrides it.\n"
        "database = " + connectionText + "\n";
    const std::filesystem::path path = layout.ConfFile();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return ConfFailure("cannot write " + path.string());
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) return ConfFailure("cannot write " + path.string());
    return Done{};
}

}  // namespace tolvane::host::bbsdir
