/*
 * Builds a new BBS directory with its user base and returns the lines that tell what was made.
 * CreateSampleBbs refuses a directory that holds anything, then WriteSampleContent writes the
 * files, settles the database choice and has the user base filled by a callback that adds the
 * sample rows or none. Each step hands back its failure as a value, and the first one ends the
 * work and has the directory emptied or removed again. The sample limits, callers and settings
 * form one set of figures and must be changed together.
 */
#include "host/commands/sample_bbs.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "host/base/host_error.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/bbsdir/database_choice.h"
#include "host/run/example_hooks.h"
#include "tolvane/tolvane.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/command_user_base.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::commands {
namespace fs = std::filesystem;

namespace {

// Pairs of levels 19/20, 29/30, 39/40 and 49/50 make the four tiers of the
// sample TOLVANE.INI; level 100 is the sysop's, with no ratio. A row: the
// position, level, time limit, free download Kbytes and ratio percent.
constexpr userbase::UserBase::NewLimit kLimits[] = {
    {1, 10, 30, 50, 10},   {2, 19, 40, 100, 20},  {3, 20, 50, 100, 20},  {4, 29, 60, 200, 25},
    {5, 30, 70, 200, 25},  {6, 39, 80, 400, 33},  {7, 40, 90, 400, 33},  {8, 49, 100, 800, 50},
    {9, 50, 120, 800, 50}, {10, 100, 240, 0, 0},
};

// `shows` is written by hand and nothing compares it with the figures, so check it after changing
// a row, kLimits or kSettings. Ben Files, for example, is at level 30 with 50 downloads for 3
// uploads, about 16.7 each and over FILERATIO2 = 10. His 100 Kbytes up against 300 down are 33
// percent, above the 25 of his limits row.
struct SampleCaller {
    userbase::UserBase::NewCaller row;  // name, level, downloads, Kbytes down, uploads, Kbytes up, minutes
    const char* shows;
};
constexpr SampleCaller kCallers[] = {
    {{kExampleCaller, 20, 30, 1500, 4, 200, 45}, "both ratios exceeded: lowered to 19, minutes adjusted by 17"},
    {{"Ann Upload", 19, 18, 500, 4, 200, 40}, "both ratios kept: raised to 20"},
    {{"Ben Files", 30, 50, 300, 3, 100, 100}, "Kbyte ratio kept, file ratio exceeded: lowered to 29"},
    {{"Cleo Kbytes", 40, 10, 2000, 2, 100, 150}, "Kbyte ratio exceeded, file ratio kept: lowered to 39, minutes kept"},
    {{"Dot Steady", 10, 5, 100, 2, 50, 30}, "both ratios kept, no tier to rise to: no change"},
    {{"Sid Sysop", 100, 400, 90000, 10, 500, 240}, "a level without a ratio: the run ends early"},
};

// The levels here must exist in kLimits together with the level below each: SECURITY2 = 30 needs
// rows for 30 and 29, the level a caller is lowered to.
constexpr std::string_view kSettings =
    "; TOLVANE.INI - the settings of the TOLVANE ratio keeper.\r\n"
    "; One KEY=VALUE a line; blanks around key and value do not count, nor does\r\n"
    "; the case of a key. A line starting with ';' or '#' is a comment, one\r\n"
    "; starting with '[' a section heading; the first line that sets a key wins.\r\n"
    "\r\n"
    "[Tiers]\r\n"
    "; Four ratio tiers. A caller one level below SECURITYn who keeps both\r\n"
    "; ratios is raised to SECURITYn; a caller at SECURITYn who exceeds a ratio\r\n"
    "; is lowered by one level.\r\n"
    "SECURITY1 = 20\r\n"
    "SECURITY2 = 30\r\n"
    "SECURITY3 = 40\r\n"
    "SECURITY4 = 50\r\n"
    "\r\n"
    "; Files a caller of tier n may download for each file uploaded.\r\n"
    "FILERATIO1 = 5\r\n"
    "FILERATIO2 = 10\r\n"
    "FILERATIO3 = 15\r\n"
    "FILERATIO4 = 20\r\n"
    "\r\n"
    "[Messages]\r\n"
    "; The message area of the notifications, and the text of their tear line.\r\n"
    "MSGAREA = 1\r\n"
    "TEARLINE = TOLVANE V3.00 ratio keeper\r\n";

// Code page 437 text with DOS line ends, as a sysop's editor would leave it.
constexpr std::string_view kRatioUp =
    "Dear caller,\r\n"
    "\r\n"
    "Thank you for your uploads! You keep both ratios again, so your security\r\n"
    "level has been raised.\r\n"
    "\r\n"
    "\xAF The SysOp\r\n";

// The bytes are CP437: \xC4 is a horizontal line and \xAF a closing angle quote. A hex escape
// takes in every hex digit that follows, so the blank after each one also ends it; a letter from a
// to f directly behind would become part of the escape.
constexpr std::string_view kRatioDown =
    "Dear caller,\r\n"
    "\r\n"
    "You have downloaded more than your ratio allows, so your security level\r\n"
    "has been lowered by one. Upload a few files \xC4 it will be raised again on\r\n"
    "your next call.\r\n"
    "\r\n"
    "\xAF The SysOp\r\n";

HostStatus WriteFileBytes(const fs::path& path, std::string_view bytes) {
    // Binary mode keeps the \r\n of the texts as they are; in text mode Windows would turn each
    // into \r\r\n.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may not reach the file until now and a full
    // disk would show only here.
    out.close();
    if (!out) return Failure{0, "cannot write " + path.string()};
    return Done{};
}

HostStatus MakeDirectory(const fs::path& path) {
    std::error_code error;
    // A folder that exists already is no error, which lets init use an empty directory made
    // beforehand. Parent folders are created as well.
    fs::create_directories(path, error);
    if (error) return Failure{0, "cannot create " + path.string() + ": " + error.message()};
    return Done{};
}

// The folders and files of the directory, in the order they are made.
struct SampleFile {
    fs::path path;
    // Not used when `folder` is true; an empty text otherwise makes an empty file, as for the log.
    std::string bytes;
    bool folder = false;
};

// The order matters, since WriteFileBytes does not create folders: each folder has to stand before
// the files inside it, as ActionsDir does before its two hooks.
std::vector<SampleFile> SampleFiles(const bbsdir::BbsLayout& layout) {
    std::vector<SampleFile> files;
    for (const fs::path& folder :
         {layout.root, layout.PexDir(), layout.SystemDir(), layout.MsgTmpDir(), layout.LogsDir()})
        files.push_back({folder, "", true});
    files.push_back({layout.IniFile(), std::string(kSettings)});
    files.push_back({layout.RaiseTemplate(), std::string(kRatioUp)});
    files.push_back({layout.LowerTemplate(), std::string(kRatioDown)});
    files.push_back({layout.ActionsDir(), "", true});
    files.push_back({layout.ActionsDir() / TOLVANE_RAISE_ACTION_NAME, run::ExampleHook(TOLVANE_RAISE_ACTION_NAME)});
    files.push_back({layout.ActionsDir() / TOLVANE_LOWER_ACTION_NAME, run::ExampleHook(TOLVANE_LOWER_ACTION_NAME)});
    files.push_back({layout.LogFile(), ""});
    return files;
}

HostStatus WriteSampleFiles(const bbsdir::BbsLayout& layout) {
    // Stops at the first failure and leaves what was already written, which CreateSampleBbs clears
    // away.
    for (const SampleFile& file : SampleFiles(layout)) {
        const HostStatus made = file.folder ? MakeDirectory(file.path) : WriteFileBytes(file.path, file.bytes);
        if (!made) return made;
    }
    return Done{};
}

HostStatus AddSampleRows(userbase::UserBase& database) {
    for (const userbase::UserBase::NewLimit& limit : kLimits)
        if (HostStatus added = database.AddLimit(limit); !added) return added;
    for (const SampleCaller& caller : kCallers)
        if (HostStatus added = database.AddCaller(caller.row); !added) return added;
    return Done{};
}

// Has the signature of AddSampleRows, so that either can be passed to CreateUserBase as the same
// kind of function pointer.
HostStatus AddNoRows(userbase::UserBase&) { return Done{}; }

// Gives one line for the user base and an indented one for each caller, such as "    Ann Upload
// (level 19): both ratios kept: raised to 20".
std::vector<std::string> DescribeSampleRows(const std::string& userBase) {
    std::vector<std::string> made = {userBase + "  users, limits and messages; " + std::to_string(std::size(kLimits)) +
                                     " limits rows and these callers:"};
    for (const SampleCaller& caller : kCallers)
        made.push_back("    " + std::string(caller.row.name) + " (level " +
                       std::to_string(caller.row.securityLevel) + "): " + caller.shows);
    return made;
}

// What each of the files and folders made is for.
std::vector<std::string> DescribeSampleFiles(const bbsdir::BbsLayout& layout) {
    // The TOLVANE_ names are joined to the text beside them by the compiler, so they must remain
    // string literal macros; a std::string constant in their place would not compile.
    return {layout.IniFile().string() + "  the module's settings, commented",
            layout.RaiseTemplate().string() + ", " TOLVANE_LOWER_TEMPLATE "  the notification templates",
            bbsdir::DirectoryText(layout.MsgTmpDir()) + "  a folder for each node's message body file MSGTMP",
            bbsdir::DirectoryText(layout.ActionsDir()) + "  " TOLVANE_RAISE_ACTION_NAME ", " TOLVANE_LOWER_ACTION_NAME
                                                      "  commented examples of action hooks, not executable",
            layout.LogFile().string() + "  the host's log"};
}

// The files first and the user base last, so that nothing fails after a
// shared database has been changed.
HostResult<std::vector<std::string>> WriteSampleContent(const bbsdir::BbsLayout& layout, SampleContent content,
                                                        const std::optional<std::string>& database) {
    if (const HostStatus written = WriteSampleFiles(layout); !written) return written.Error();
    std::vector<std::string> made = DescribeSampleFiles(layout);

    // Made new, the directory names nothing yet: the choice is --database,
    // else TOLVANE_DATABASE, else bbs.db.
    const HostResult<bbsdir::DatabaseChoice> choice =
        database ? bbsdir::DatabaseChoice{database} : bbsdir::ReadDatabaseChoice(layout);
    if (!choice) return choice.Error();
    if (database) {
        // Records the --database choice in the directory, so that a later ReadDatabaseChoice on
        // the same layout finds it. A base from TOLVANE_DATABASE is not written down.
        if (const HostStatus named = bbsdir::WriteDatabaseConf(layout, *database); !named) return named.Error();
        made.push_back(layout.ConfFile().string() + "  names the database, readable by you only");
    }
    const bool empty = content == SampleContent::kEmpty;
    // The result is true when the user base was made now and false when the database already held
    // one. In the second case no sample rows are listed below, whatever `content` asked for.
    const HostResult<bool> created = userbase_open::CreateUserBase(layout, *choice, empty ? AddNoRows : AddSampleRows,
                                                                   &userbase_open::SayUserBaseWaits);
    if (!created) return created.Error();
    // Named once made: naming a PostgreSQL database loads libpq, whose
    // failure making it has already said.
    const HostResult<std::string> userBase = userbase_open::DescribeUserBase(layout, *choice);
    if (!userBase) return userBase.Error();
    std::vector<std::string> rows;
    if (!*created)
        rows = {*userBase + "  holds the user base already; it is shared, not changed"};
    else if (empty)
        rows = {*userBase + "  users, limits and messages, all empty"};
    else
        rows = DescribeSampleRows(*userBase);
    // The user base is made last but told first, so its lines go in front of those for the files.
    made.insert(made.begin(), rows.begin(), rows.end());
    return made;
}

// Leaves no half-made BBS directory behind: a directory that was there
// empty is left empty.
void RemoveSampleContent(const bbsdir::BbsLayout& layout, bool existed) {
    // Errors are collected here and dropped, so that the caller reports the failure that led to
    // the clean-up and not one from the clean-up itself.
    std::error_code error;
    if (existed) {
        for (const auto& entry : fs::directory_iterator(layout.root, error)) fs::remove_all(entry, error);
    } else {
        fs::remove_all(layout.root, error);
    }
}

}  // namespace

HostResult<std::vector<std::string>> CreateSampleBbs(const std::string& dir, SampleContent content,
                                                     const std::optional<std::string>& database) {
    const bbsdir::BbsLayout layout = bbsdir::LayoutOf(dir);
    std::error_code error;
    // Noted before anything is written, since afterwards the root is there in either case and
    // RemoveSampleContent could not tell whether to keep it.
    const bool existed = fs::exists(layout.root, error);
    // is_directory has to be asked as well, because is_empty is also true for a regular file of
    // zero bytes. If the directory cannot be read, is_empty gives false and init refuses it.
    if (existed && !(fs::is_directory(layout.root, error) && fs::is_empty(layout.root, error)))
        return Failure{0, dir + " exists and is not an empty directory; init makes a new BBS directory only"};
    HostResult<std::vector<std::string>> made = WriteSampleContent(layout, content, database);
    // The check above has turned away a directory with content, so what gets deleted here is what
    // this call has made.
    if (!made) RemoveSampleContent(layout, existed);
    return made;
}

}  // namespace tolvane::host::commands
