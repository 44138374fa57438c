/*
 * Reads tolvane.conf into a list of settings, picks the database from the environment or that
 * list, and writes a new file naming a database. ReadConfFile goes line by line and gives up at
 * the first bad one, so callers get all the settings or an error. Later steps lean on its checks:
 * a key is known, occurs once and has a value.
 */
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
bool IsPlainWord(std::string_view key) {
    if (key.empty() || key.size() > 32) return false;
    for (const char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// A host adapter's own key: plain words joined by dots or blanks, the first
// its KIND ("enigma.group.29", "enigma level 29").
bool IsAdapterKey(std::string_view key) {
    if (key.find_first_of(". ") == std::string_view::npos || key.size() > 64) return false;
    // "enigma level 29" is checked as "enigma", "level", "29". Blanks may repeat because the rest
    // is trimmed, but dots may not: "a..b" leaves ".b", whose first word is empty.
    for (std::string_view rest = key; !rest.empty();) {
        const auto end = rest.find_first_of(". ");
        if (!IsPlainWord(rest.substr(0, end))) return false;
        if (end == std::string_view::npos) break;
        rest = base::Trim(rest.substr(end + 1), " ");
        // A separator with nothing after it, as in "enigma.", is refused.
        if (rest.empty()) return false;
    }
    return true;
}

}  // namespace

bool IsDoorKey(std::string_view key) {
    return key == kDoorHostKey || key == kDoorUserKey || key == kDoorDropFolderKey;
}

namespace {

Failure ConfFailure(std::string line) { return {0, std::move(line)}; }

HostResult<std::vector<ConfSetting>> ReadConfFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::vector<ConfSetting>();
    std::ifstream in(path);
    if (!in) return ConfFailure("cannot read " + path.string());
    std::vector<ConfSetting> settings;
    int number = 0;
    for (std::string read; std::getline(in, read);) {
        ++number;
        const std::string_view line = base::Trim(read, kLineBlanks);
        // Only a whole line can be a comment; a '#' after a value is part of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = fmt::format("{} line {}: ", path.string(), number);
        const auto equals = line.find('=');
        const std::string key(equals == std::string_view::npos ? std::string_view()
                                                                : base::Trim(line.substr(0, equals), kLineBlanks));
        // A line without '=' has an empty key, which neither test accepts, so `equals` is a real
        // position from here on.
        if (!IsPlainWord(key) && !IsAdapterKey(key)) return ConfFailure(where + "not a setting; write database = CONNECTION");
        // An unknown key that gets here passed IsPlainWord, so the message quotes at most 32
        // characters.
        if (key != "database" && key != "host" && !IsDoorKey(key) && !IsAdapterKey(key))
            return ConfFailure(where + "unknown setting \"" + key +
                               "\"; the settings are database, host, door_host, door_user, door_drop_folder and a "
                               "host's KIND.NAME");
        // Keys are compared as spelled: "enigma.level" and "enigma level" count as two.
        for (const ConfSetting& earlier : settings)
            if (earlier.key == key) return ConfFailure(where + key + " is set twice");
        // The split is at the first '=', so "database = host=db1 dbname=bbs" keeps "host=db1
        // dbname=bbs" as its value.
        std::string value(base::Trim(line.substr(equals + 1), kLineBlanks));
        if (value.empty()) return ConfFailure(where + key + " has no value");
        settings.push_back({key, std::move(value), number});
    }
    // getline stops alike at the end and at a read error; without this test a file read halfway
    // would pass as a shorter one.
    if (in.bad()) return ConfFailure("cannot read " + path.string());
    return settings;
}

}  // namespace

HostResult<std::vector<ConfSetting>> ReadConfSettings(const BbsLayout& layout) {
    return ReadConfFile(layout.ConfFile());
}

HostResult<DatabaseChoice> ReadDatabaseChoice(const BbsLayout& layout) {
    const char* variable = std::getenv(kDatabaseVariable);
    // The variable settles the choice before the file is opened, so a bad line in tolvane.conf
    // does not fail the call then.
    if (variable != nullptr && variable[0] != '\0') return DatabaseChoice{std::string(variable)};
    HostResult<std::vector<ConfSetting>> conf = ReadConfSettings(layout);
    if (!conf) return conf.Error();
    for (ConfSetting& setting : *conf)
        if (setting.key == "database") return DatabaseChoice{std::move(setting.value)};
    return DatabaseChoice{};
}

HostStatus WriteDatabaseConf(const BbsLayout& layout, const std::string& connectionText) {
    // ReadConfFile ends a value at the line's end, so the text after a break would be read back as
    // a setting of its own.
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
    // close comes first in the test so that the descriptor is released after a short write too;
    // some file systems report a failed write only at close.
    if (::close(fd) != 0 || !written) return ConfFailure("cannot write " + path.string());
    return Done{};
}

}  // namespace tolvane::host::bbsdir
