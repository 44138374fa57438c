/*
 * Looks over one BBS directory and lists what would make runs fail, end early or surprise the
 * sysop, each with a remedy. CheckBbsDirectory first learns from tolvane.conf which door, user and
 * database are meant, then reads TOLVANE.INI as a run does, then opens the user base read-only,
 * and last looks at templates, locks, door folders and hooks. The checks share one Collector,
 * which appends to the report. A user base that fails part way becomes a finding, and the file
 * checks still run. The findings are sorted by file and line at the very end.
 */
#include "host/sysop_check/bbs_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "host/base/ascii_text.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/base/regular_files.h"
#include "host/base/trusted_files.h"
#include "host/base/user_names.h"
#include "host/bbsdir/database_choice.h"
#include "host/hostbase/door_recipes.h"
#include "host/hostbase/host_check.h"
#include "host/hostbase/open_host_user_base.h"
#include "host/sysop_check/ini_reading.h"
#include "host/bbsdir/node_lock.h"
#include "host/sysop_audit/policy_preview.h"
#include "host/userbase/name_distance.h"
#include "host/userbase/row_values.h"
#include "host/userbase/user_base_tables.h"
#include "host/userbase/user_base.h"
#include "host/settings/directory_policy.h"
#include "host/userbase_open/directory_policies.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::sysop_check {
namespace {

using LimitRows = std::vector<userbase::UserBase::PositionedLimit>;

// Bounds both the memory a NameSample holds and the length of the lines that show it, however many
// callers share a fault.
constexpr std::size_t kNamesShown = 3;

// The whole file byte for byte, or nullopt when the path is no regular file or does not open. An
// empty file gives an empty string, a difference CheckTemplates relies on. The type is tested
// before the opening, because opening a FIFO would wait for a writer.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Appends in the order of the calls; SortByPlace puts the findings in their final order. It holds
// a reference, so the report must outlive it. A finding without a line concerns the file as a
// whole.
class Collector {
public:
    explicit Collector(CheckReport& report) : report_(report) {}
    void Add(Severity severity, const std::string& file, std::optional<int> line, std::string problem,
             std::string remedy) {
        report_.findings.push_back({severity, file, line, std::move(problem), std::move(remedy)});
    }

private:
    CheckReport& report_;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What a tier level of 0 or a missing value means to the callers.
std::string ConsequenceOf(const IniKey& key, std::uint16_t bits) {
    // The text starts with a comma because callers append it to a sentence of their own, and is
    // empty where there is nothing to add. Levels are compared through AsField, so that the figure
    // judged is the one FieldText prints.
    switch (key.kind) {
        case IniKeyKind::kLevel:
            return key.AsField(bits) < 1 ? fmt::format(", so tier {} is inactive", key.tier) : "";
        case IniKeyKind::kFileRatio:
            return bits == 0 ? fmt::format(", so callers of tier {} may download no file", key.tier) : "";
        case IniKeyKind::kArea: return fmt::format(", so notifications go to message area {}", bits);
        case IniKeyKind::kTearLine: return "";
    }
    return "";
}

std::string FieldText(const IniKey& key, std::uint16_t bits) { return std::to_string(key.AsField(bits)); }

// Splits the value into sign and digits and whatever follows them, then checks the length and the
// range of the number. Needs reading.line to be set, which CheckIniValues sees to. Trailing text
// is a warning and the checks go on; a value with no digits or too many characters ends them.
void CheckNumber(Collector& out, const std::string& file, const KeyReading& reading) {
    const IniKey& key = *reading.key;
    const std::string& value = reading.line->value;
    const int line = reading.line->lineNumber;
    const std::string name(key.name);
    std::size_t end = 0;
    if (end < value.size() && (value[end] == '+' || value[end] == '-')) ++end;
    const std::size_t digitsStart = end;
    while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
    // No digit was passed: "", "-" and "abc" all end here, with `end` still at digitsStart.
    if (end == digitsStart) {
        out.Add(Severity::kError, file, line,
                name + " = " + Quoted(value) + " is not a number: a run reads it as " + FieldText(key, reading.bits) +
                    ConsequenceOf(key, reading.bits),
                "write the value in decimal digits");
        return;
    }
    std::string rest = value.substr(end);
    // Blanks alone do not count: find_first_not_of then gives npos and the whole rest is erased.
    // For "20 ; new" the digits end at 2 and the rest becomes "; new", which is told as a comment.
    rest.erase(0, rest.find_first_not_of(" \t"));
    if (!rest.empty() && (rest.front() == ';' || rest.front() == '#'))
        out.Add(Severity::kWarning, file, line,
                "the comment " + Quoted(rest) + " is taken as part of " + name + "'s value",
                "put the comment on a line of its own");
    else if (!rest.empty())
        out.Add(Severity::kWarning, file, line, "a run ignores " + Quoted(rest) + " after the digits of " + name,
                "leave only the number");

    const std::size_t kept = key.KeptLength();
    // `end` counts the sign and leading zeros too. Returning here keeps the range check below from
    // judging a number the run does not see, and hands std::stol no more than KeptLength
    // characters.
    if (end > kept) {
        out.Add(Severity::kError, file, line,
                fmt::format("{} = {} is longer than the {} characters a run keeps: it reads {}, that is {}{}", name,
                            value.substr(0, end), kept, Quoted(reading.kept), FieldText(key, reading.bits),
                            ConsequenceOf(key, reading.bits)),
                fmt::format("use a value of at most {} characters", kept));
        return;
    }
    const long written = std::stol(value.substr(0, end));
    // When all its digits are kept, 70000 leaves 70000 - 65536 = 4464 in 16 bits. The message
    // takes the figure from reading.bits rather than working it out again.
    if (written < key.low || written > key.high)
        out.Add(Severity::kError, file, line,
                fmt::format("{} = {} does not fit: a run keeps its low 16 bits, {}{}", name, value.substr(0, end),
                            FieldText(key, reading.bits), ConsequenceOf(key, reading.bits)),
                fmt::format("use a value from {} to {}", key.low, key.high));
}

void CheckIniLines(Collector& out, const std::string& file, const std::string& text) {
    std::map<std::string, int> firstLine;
    for (const settings::SettingLine& line : settings::ListSettingLines(text)) {
        const IniKey* known = settings::FindIniKey(line.key);
        // An unknown key is skipped after its warning, so it does not enter firstLine and is not
        // told as a repeat as well.
        if (known == nullptr) {
            const auto closest = ClosestKey(line.key);
            out.Add(Severity::kWarning, file, line.lineNumber,
                    Quoted(line.key) + " is not a TOLVANE.INI key, so a run never reads it",
                    closest ? "did you mean " + *closest + "?"
                            : "the keys are SECURITY1 to SECURITY4, FILERATIO1 to FILERATIO4, MSGAREA and TEARLINE");
            continue;
        }
        const auto [first, isFirst] = firstLine.emplace(known->name, line.lineNumber);
        if (!isFirst)
            out.Add(Severity::kWarning, file, line.lineNumber,
                    fmt::format("{} is set again: a run reads line {} and ignores this one", known->name,
                                first->second),
                    "remove one of the two lines");
    }
    for (const settings::StrayLine& line : settings::ListStrayLines(text))
        out.Add(Severity::kWarning, file, line.lineNumber, Quoted(line.text) + " sets nothing: it has no '='",
                "write KEY = VALUE, or start a comment with ';'");
}

// Goes by key rather than by line: `readings` holds what a run makes of a key, with `line` empty
// for one that is not set. Such a finding has no line number and so sorts to the top of the file's
// findings.
void CheckIniValues(Collector& out, const std::string& file, const std::vector<KeyReading>& readings) {
    for (const KeyReading& reading : readings) {
        const IniKey& key = *reading.key;
        const std::string name(key.name);
        if (!reading.line) {
            out.Add(Severity::kWarning, file, std::nullopt,
                    name + " is not set: " +
                        (key.IsNumber() ? "a run takes 0" + ConsequenceOf(key, 0)
                                        : std::string("notifications carry no tear line")),
                    "add a line " + name + " = VALUE");
            continue;
        }
        if (key.IsNumber()) {
            CheckNumber(out, file, reading);
        } else if (reading.line->value.size() > key.KeptLength()) {
            out.Add(Severity::kWarning, file, reading.line->lineNumber,
                    fmt::format("{} is {} characters long; a run keeps the first {}, {}", name,
                                reading.line->value.size(), key.KeptLength(), Quoted(reading.kept)),
                    fmt::format("shorten it to at most {} characters", key.KeptLength()));
        }
    }
}

// The first row in table order decides, as a run does not use later rows of the same level. The
// pointer goes into `limits` and is good as long as that is. The level is 32 bits wide so that a
// caller may pass `level - 1` or a signed setting without a conversion that wraps.
const userbase::UserBase::PositionedLimit* FirstRowOf(const LimitRows& limits, std::int32_t level) {
    const auto row = std::find_if(limits.begin(), limits.end(), [&](const auto& limit) {
        return std::int32_t{limit.values.level} == level;
    });
    return row == limits.end() ? nullptr : &*row;
}

std::string RowName(const userbase::UserBase::PositionedLimit& row) {
    return fmt::format("position {}, level {}", row.position, row.values.level);
}

// A tier's two levels each need a limits row that keeps a ratio, or the
// callers there end every run early.
void CheckTierRows(Collector& out, const std::string& iniFile, const std::string& dbFile,
                   const std::vector<KeyReading>& readings, const RunSettings& settings, const LimitRows& limits) {
    // The last active tier, not the one numbered before: with SECURITY1 = 10, SECURITY2 = 0 and
    // SECURITY3 = 20, tier 3 is compared with tier 1.
    std::optional<int> lastTier;
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const IniKey& levelKey = TierKey(IniKeyKind::kLevel, tier);
        const KeyReading& reading = ReadingOf(readings, levelKey);
        const std::int16_t level = settings.Security(tier);
        const std::string key = levelKey.name;
        const std::optional<int> line = reading.line ? std::optional<int>(reading.line->lineNumber) : std::nullopt;
        // An inactive tier needs no limits rows. For SECURITY2 = 0 the text "0" equals the level
        // read, so the warning is added; "abc" also reads as 0 but differs from "0", and
        // CheckNumber has told it. A key that is not set has its finding from CheckIniValues.
        if (level < 1) {
            // A value that is no number or does not fit has its finding already.
            if (reading.line && std::to_string(level) == reading.line->value)
                out.Add(Severity::kWarning, iniFile, line,
                        fmt::format("tier {} is inactive: {} is {}, below 1", tier, key, level),
                        "set " + key + " to a level of 1 or more to use the tier");
            continue;
        }
        if (lastTier) {
            const std::int16_t before = settings.Security(*lastTier);
            const std::string beforeKey = TierKey(IniKeyKind::kLevel, *lastTier).name;
            if (level == before)
                out.Add(Severity::kWarning, iniFile, line,
                        fmt::format("{} repeats {} ({}): tier {} never changes a caller", key, beforeKey, level, tier),
                        "give each tier a level of its own");
            else if (level < before)
                out.Add(Severity::kWarning, iniFile, line,
                        fmt::format("the tiers are out of order: {} ({}) is below {} ({})", key, level, beforeKey,
                                    before),
                        "number the tiers from the lowest level up");
        }
        // Set even for a tier out of order, so each tier is compared with its neighbour: with 10,
        // 30, 20 and 25, tier 3 is told as below 30 and tier 4 passes, being above 20.
        lastTier = tier;
        // A tier moves callers between `level` and `level - 1`, so both need a row: SECURITY2 = 30
        // asks for rows at 30 and at 29. The level is at least 1 here, so the lower one is not
        // negative.
        const struct {
            std::int32_t level;
            std::string said;
            std::string effect;
        } levels[] = {
            {level, key, "never lowered"},
            {level - 1, key + " - 1", "never raised"},
        };
        // A missing row and a row with ratio 0 have the same effect on callers but different
        // remedies, hence two findings that share the wording for the place.
        for (const auto& [tierLevel, said, effect] : levels) {
            const auto* row = FirstRowOf(limits, tierLevel);
            const std::string where = fmt::format("tier {}: level {} ({})", tier, tierLevel, said);
            if (row == nullptr)
                out.Add(Severity::kError, dbFile, std::nullopt,
                        where + " has no limits row: callers there end every run early and are " + effect,
                        fmt::format("add a limits row for level {}", tierLevel));
            else if (row->values.ratioPercent == 0)
                out.Add(Severity::kError, dbFile, std::nullopt,
                        where + " has ratio_percent 0 in its limits row (" + RowName(*row) +
                            "): callers there keep no ratio, end every run early and are " + effect,
                        "give the row a ratio_percent from 1 to 99");
        }
    }
}

// Looks at the table alone, without the tiers. One row can get all three warnings, since the tests
// do not exclude one another.
void CheckLimitRows(Collector& out, const std::string& dbFile, const LimitRows& limits) {
    std::map<std::uint16_t, std::int64_t> firstPosition;
    for (const auto& row : limits) {
        // Keeps the first position of a level: level 20 at positions 2, 5 and 7 gives two
        // warnings, both naming 2 as the row in use.
        const auto [first, isFirst] = firstPosition.emplace(row.values.level, row.position);
        if (!isFirst)
            out.Add(Severity::kWarning, dbFile, std::nullopt,
                    fmt::format("limits level {} is listed at positions {} and {}: a run uses position {} only",
                                row.values.level, first->second, row.position, first->second),
                    fmt::format("remove the row at position {}", row.position));
        if (row.values.ratioPercent >= 100)
            out.Add(Severity::kWarning, dbFile, std::nullopt,
                    fmt::format("limits row {} has ratio_percent {}: the statistics box grows a column", RowName(row),
                                row.values.ratioPercent),
                    "use a ratio_percent from 1 to 99");
        // The field is unsigned and 16 bits wide; 40000 taken as a signed figure of that width is
        // 40000 - 65536 = -25536.
        if (row.values.freeDownloadKb > 32767)
            out.Add(Severity::kWarning, dbFile, std::nullopt,
                    fmt::format("limits row {} has free_download_kb {}, above 32767: "
                                "the statistics box prints the free amount as a signed figure, "
                                "laid out for -32768 to 32767",
                                RowName(row), row.values.freeDownloadKb),
                    "use a free_download_kb of at most 32767");
    }
}

// The first names of a kind of caller, in byte order, and how many there are.
class NameSample {
public:
    // Names are kept in a set of at most three, so a scan of a large base costs no memory per
    // caller. After Al, Bo and Cy, adding Dee raises just the count; adding Abe puts in a fourth
    // name and drops Cy. Comparing as a string_view spares a copy for names that are not kept.
    void Add(std::string_view name) {
        ++count_;
        if (names_.size() == kNamesShown && std::string_view(*names_.rbegin()) < name) return;
        names_.emplace(name);
        if (names_.size() > kNamesShown) names_.erase(std::prev(names_.end()));
    }
    std::size_t Count() const { return count_; }
    // "\"Al\", \"Bo\", \"Cy\" and 1 more"
    std::string Shown() const {
        std::string shown;
        for (const std::string& name : names_) shown += (shown.empty() ? "" : ", ") + Quoted(name);
        if (count_ > names_.size()) shown += fmt::format(" and {} more", count_ - names_.size());
        return shown;
    }

private:
    std::set<std::string> names_;
    std::size_t count_ = 0;
};

// The callers as a run reads them: rows a run refuses, by kind of fault,
// and callers at a level without a limits row, by level.
struct CallerFindings {
    // The column goes with the kind of fault, so that RowRemedy can tell what to set; later
    // callers with the same kind write it again.
    struct Refused {
        std::string column;
        NameSample callers;
    };
    std::map<std::string, Refused> refused;  // by kind of fault
    std::map<std::int64_t, NameSample> stranded;
};

// Reads the users table once and sorts callers into the two kinds of findings. A failure in the
// middle or at the end gives up the counts so far, because part of a table would pass for the
// whole.
HostResult<CallerFindings> ScanCallers(userbase::UserBase& database, const LimitRows& limits) {
    HostResult<std::unique_ptr<userbase::CallerScan>> scan = database.ScanCallers();
    if (!scan) return scan.Error();
    CallerFindings found;
    userbase::ScannedCaller caller;
    for (;;) {
        // `caller` is filled anew for each row, so nothing may point into it after the next call;
        // NameSample copies the names it keeps.
        const HostResult<bool> next = (*scan)->Next(caller);
        if (!next) return next.Error();
        if (!*next) break;
        if (caller.refusal) {
            auto& refused = found.refused[caller.faultKind];
            refused.column = caller.faultColumn;
            refused.callers.Add(caller.name);
        }
        // Not an else: a row refused for another column can also sit at a level without a limits
        // row, and is then counted in both. The level is looked at only when levelFits says it is
        // usable.
        if (caller.levelFits && FirstRowOf(limits, caller.values.securityLevel) == nullptr)
            found.stranded[caller.values.securityLevel].Add(caller.name);
    }
    // The end of the rows is not yet success; Finish may still report a failure of the scan.
    if (const HostStatus finished = (*scan)->Finish(); !finished) return finished.Error();
    return found;
}

std::string CallersAre(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " caller is" : " callers are");
}

// What puts a users row right: the import that writes over it names the
// directory to run it on.
std::string RowRemedy(const std::string& column, const bbsdir::BbsLayout& layout) {
    const std::string rewrite =
        " (tolvane import " + layout.root.string() + " FILE.csv --update writes over a caller's row)";
    // The first two entries of kUsersColumns are taken to be the name and the security level;
    // changing their order changes which remedy is given. A name gets no import command, just the
    // advice to rename.
    if (column == userbase::kUsersColumns[0].name)
        return fmt::format("rename them to a name of at most {} characters without NUL characters",
                           module_loader::kMaxNameBytes);
    // Both bounds come from the column's own range, so the remedy follows a change of the table
    // definition. Without a range for the column the text stays empty.
    const std::optional<userbase::FieldRange> range = userbase::RangeOfColumn(userbase::kUsers.name, column);
    const std::string within = range ? fmt::format("{} to {}", range->low, range->high) : "";
    if (column == userbase::kUsersColumns[1].name)
        return "set security_level in their rows to a level from " + within + " that has a limits row" + rewrite;
    return "set " + column + " in their rows to a whole number from " + within + rewrite;
}

void CheckCallers(Collector& out, const std::string& dbFile, const bbsdir::BbsLayout& layout,
                  const CallerFindings& found) {
    // One finding for each kind of fault, however many callers have it: 500 callers with the same
    // fault give one line with the count and three names. std::map makes the order the same on
    // each check.
    for (const auto& [kind, refused] : found.refused) {
        const std::size_t count = refused.callers.Count();
        out.Add(Severity::kError, dbFile, std::nullopt,
                fmt::format("{} {} cannot run: {} ({}): every run of theirs is refused, with nothing changed", count,
                            count == 1 ? "caller" : "callers", kind, refused.callers.Shown()),
                RowRemedy(refused.column, layout));
    }
    for (const auto& [level, names] : found.stranded)
        out.Add(Severity::kError, dbFile, std::nullopt,
                fmt::format("{} at level {}, which has no limits row ({}): their runs end early",
                            CallersAre(names.Count()), level, names.Shown()),
                fmt::format("add a limits row for level {} or move the callers to a level that has one", level));
}

std::string OwnerName(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? base::UserName(status.st_uid) : "nobody known";
}

// The user the runs run as: the owner of the BBS directory, who may not be
// the user who runs the check (a web view has a user of its own).
struct RunsUser {
    uid_t uid = 0;
    std::string name;
    std::vector<gid_t> groups;  // its own group and those it belongs to
    bool checking = false;      // the check runs as this user
};

// The runs' user is `named` where a door directory names the user its host
// runs the door as, else the owner of the directory.
RunsUser RunsUserOf(const bbsdir::BbsLayout& layout, const passwd* named) {
    struct stat folder {};
    RunsUser user;
    // `named` may point to storage that the C library reuses for its next user lookup, so its uid
    // is taken before base::UserName and getpwuid are called, and `named` is not touched after
    // that.
    user.uid = named != nullptr                          ? named->pw_uid
               : ::stat(layout.root.c_str(), &folder) == 0 ? folder.st_uid
                                                           : ::geteuid();
    user.name = base::UserName(user.uid);
    user.checking = user.uid == ::geteuid();
    if (const passwd* entry = ::getpwuid(user.uid); entry != nullptr) {
        // 64 groups are tried first. For a user in 70, getgrouplist returns -1 and sets count to
        // 70, and the second call has room for them. A user without a passwd entry keeps an empty
        // list, so MayWrite goes by the owner's and others' bits.
        int count = 64;
        user.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(entry->pw_name, entry->pw_gid, user.groups.data(), &count) < 0) {
            user.groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(entry->pw_name, entry->pw_gid, user.groups.data(), &count);
        }
        // Cuts the list to the groups found: entries left over would be 0, which is root's group,
        // and MayWrite would take them for membership.
        user.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    }
    return user;
}

// Whether `user` may write `path`. The kernel answers for the user who
// checks; for another user, and where this process sees a read-only file
// system (the web view's service sees every one so), the permission bits
// that apply to that user do, root passing them all (an ACL is not read).
bool MayWrite(const std::filesystem::path& path, const RunsUser& user) {
    if (user.checking) {
        if (::access(path.c_str(), W_OK) == 0) return true;
        // errno has to be read right after access, before another call can change it. A refusal
        // for a reason other than a read-only file system is final for the user who checks.
        if (errno != EROFS) return false;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    if (user.uid == 0) return true;
    // As in the kernel, the first class that fits decides alone: a file of mode 0066 is closed to
    // its owner, although its group and all others may write it.
    if (status.st_uid == user.uid) return (status.st_mode & S_IWUSR) != 0;
    if (std::find(user.groups.begin(), user.groups.end(), status.st_gid) != user.groups.end())
        return (status.st_mode & S_IWGRP) != 0;
    return (status.st_mode & S_IWOTH) != 0;
}

// A file without any write bit is meant to stay as it is, even for root.
bool HasWriteBits(const std::filesystem::path& path) {
    std::error_code error;
    const auto perms = std::filesystem::status(path, error).permissions();
    // A path whose status cannot be read has perms::unknown, in which these bits are set; it
    // passes here and is left for MayWrite to judge.
    return (perms & (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                     std::filesystem::perms::others_write)) != std::filesystem::perms::none;
}

// A run saves into bbs.db and keeps its journal beside it.
void CheckDatabaseWritable(Collector& out, const bbsdir::BbsLayout& layout, const RunsUser& runs) {
    const std::filesystem::path db = layout.Database();
    std::string why;
    // Asked before MayWrite, which lets root pass whatever the bits: a bbs.db of mode 0444 is
    // reported for root too. The first reason found is the one told.
    if (!HasWriteBits(db)) why = "bbs.db has no write permission";
    else if (!MayWrite(db, runs)) why = runs.name + " may not write bbs.db";
    else if (!MayWrite(layout.root, runs))
        why = runs.name + " may not write its folder " + layout.root.string() + ", where a run keeps its journal";
    else return;
    out.Add(Severity::kError, db.string(), std::nullopt,
            why + ": every run that changes a caller fails, saving nothing",
            "let the user who runs tolvane write bbs.db and its folder (chown, or chmod u+w)");
}

// Each node's lock, which a run opens for writing before anything else.
void CheckNodeLocks(Collector& out, const bbsdir::BbsLayout& layout, const RunsUser& runs) {
    std::error_code error;
    std::vector<std::pair<long, std::filesystem::path>> nodes;
    for (const auto& entry : std::filesystem::directory_iterator(layout.MsgTmpDir(), error)) {
        const std::string name = entry.path().filename().string();
        // Names of one to five digits are taken for nodes, which also keeps std::stol below within
        // range: "12" counts, "tmp" and "123456" do not.
        const bool number = !name.empty() && name.size() <= 5 &&
                            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!number) continue;
        if (entry.is_directory(error) && !entry.is_symlink(error)) nodes.emplace_back(std::stol(name), entry.path());
    }
    // Sorted by number, because the directory is listed in no set order: node 2 comes before node
    // 10, which a sort by name would turn round.
    std::sort(nodes.begin(), nodes.end());
    const std::string& user = runs.name;
    for (const auto& [node, folder] : nodes) {
        const std::filesystem::path lock = folder / bbsdir::NodeLock::kFileName;
        const std::string effect = fmt::format("every run on node {} fails before it starts", node);
        struct stat status {};
        // lstat sees the entry itself, so a link that leads nowhere still counts as a lock that
        // exists. An existing lock has to be writable; for one that does not exist the folder has
        // to be, as the run creates the file there.
        if (::lstat(lock.c_str(), &status) == 0) {
            if (MayWrite(lock, runs)) continue;
            out.Add(Severity::kError, lock.string(), std::nullopt,
                    fmt::format("the lock of node {} belongs to {}, and {} may not write it: {}", node,
                                base::UserName(status.st_uid), user, effect),
                    fmt::format("remove it (the next run on the node makes it again), or chown {} {}", user,
                                lock.string()));
        } else if (!MayWrite(folder, runs)) {
            out.Add(Severity::kError, folder.string(), std::nullopt,
                    fmt::format("{} may not write the folder of node {}: {}", user, node, effect),
                    "chown " + user + " " + folder.string());
        }
    }
}

// A bbs.db this check cannot read: by what stands in the way, which is not
// always the file. A user who may not read it is told so, and the shared
// memory of a log that cannot be made beside it; only what remains needs
// repair.
void AddUnreadableDatabase(Collector& out, const std::string& dbFile, const bbsdir::BbsLayout& layout,
                           const RunsUser& runs, const Failure& failure) {
    const std::filesystem::path db = layout.Database();
    const std::string reason = base::OneLine(failure.reason);
    const std::string checker = base::UserName(::geteuid());
    const std::string asOwner = runs.checking ? "" : ", or run check as " + runs.name + ", who owns the folder";
    const int error = failure.systemError;
    const bool noAccess = error == EACCES || error == EPERM || error == EROFS;
    std::error_code ignored;
    // The order goes from the plainest obstacle on. If this process may not read bbs.db, that is
    // told. If it may, and a bbs.db-wal lies beside it, a permission error is put down to the log.
    // What is left, and each failure that is no permission error, is put down to the database
    // itself.
    if (noAccess && ::access(db.c_str(), R_OK) != 0) {
        out.Add(Severity::kError, dbFile, std::nullopt, checker + " may not read bbs.db: " + reason,
                "let " + checker + " read bbs.db and search its folder (chmod, chgrp or setfacl)" + asOwner);
    } else if (noAccess && std::filesystem::exists(db.string() + "-wal", ignored)) {
        out.Add(Severity::kError, dbFile, std::nullopt,
                checker + " cannot read the write-ahead log of bbs.db here: " + reason,
                "let a run fold the log into bbs.db (it does as the last connection closes; or sqlite3 " +
                    db.string() + " 'PRAGMA wal_checkpoint(TRUNCATE)' as " + runs.name + "), or let " + checker +
                    " write " + layout.root.string() + ", where SQLite keeps the log's shared memory");
    } else {
        out.Add(Severity::kError, dbFile, std::nullopt, "a run cannot use bbs.db: " + reason,
                "repair bbs.db; its schema is in the README");
    }
}

// A run adds missing lookup indexes itself, but only to a bbs.db it can write.
void CheckLookupIndexes(Collector& out, const bbsdir::BbsLayout& layout, const std::vector<std::string>& missing,
                        const RunsUser& runs) {
    if (missing.empty()) return;
    const std::filesystem::path db = layout.Database();
    // The same three conditions as in CheckDatabaseWritable: where a run can write, it adds the
    // indexes itself and there is nothing to tell.
    if (HasWriteBits(db) && MayWrite(db, runs) && MayWrite(layout.root, runs)) return;
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : " and ") + name;
    out.Add(Severity::kWarning, db.string(), std::nullopt,
            "bbs.db lacks the lookup index " + names +
                " and cannot be written, so no run adds it: every lookup of a caller or a recipient reads the whole "
                "table",
            "let one run write bbs.db and its folder, and it adds the indexes");
}

void CheckTemplates(Collector& out, const bbsdir::BbsLayout& layout) {
    // Each template gets one finding at most, from the first test that fits. Missing is an error
    // and the rest are warnings; the text is tested for UTF-8 before it is searched for NUL bytes,
    // so a file with both is told as UTF-8.
    for (const auto& [path, use] :
         {std::pair{layout.RaiseTemplate(), "raised"}, std::pair{layout.LowerTemplate(), "lowered"}}) {
        const std::string file = path.string();
        const std::optional<std::string> bytes = ReadText(path);
        if (!bytes) {
            out.Add(Severity::kError, file, std::nullopt,
                    std::string("the template is missing: callers who are ") + use + " get a message of the tear line alone",
                    "write the message text to " + file);
        } else if (bytes->empty()) {
            out.Add(Severity::kWarning, file, std::nullopt,
                    std::string("the template is empty: callers who are ") + use + " get a message of the tear line alone",
                    "write the message text to " + file);
        } else if (base::LooksLikeUtf8(*bytes)) {
            out.Add(Severity::kWarning, file, std::nullopt,
                    "the template is UTF-8 text, not CP437: its accents and lines show as two or three wrong "
                    "characters each",
                    "convert it: iconv -f UTF-8 -t CP437 " + file + " > " + file + ".cp437 && mv " + file + ".cp437 " + file);
        } else if (const auto nul = bytes->find('\0'); nul != std::string::npos) {
            out.Add(Severity::kWarning, file, std::nullopt,
                    "the template holds a NUL byte at offset " + std::to_string(nul) + ": it is not CP437 text",
                    "save it as plain CP437 text");
        }
    }
}

// A hook a run would refuse to run, or a folder of hooks that others could
// fill: the same judgement a run makes before it starts one.
void CheckHooks(Collector& out, const bbsdir::BbsLayout& layout) {
    std::error_code error;
    if (!std::filesystem::is_directory(layout.ActionsDir(), error)) return;
    // Set for a hook whether or not it passes: the folder by itself is judged when neither hook is
    // there, and the hook's own judgement stands for it otherwise.
    bool hookFound = false;
    for (const char* action : {TOLVANE_RAISE_ACTION_NAME, TOLVANE_LOWER_ACTION_NAME}) {
        const std::filesystem::path hook = layout.ActionsDir() / action;
        if (!std::filesystem::is_regular_file(hook, error)) continue;
        hookFound = true;
        if (const auto distrust = base::WhyNotTrusted(hook, layout.root))
            out.Add(Severity::kWarning, hook.string(), std::nullopt,
                    "a run will not run this hook: " + distrust->reason, distrust->remedy);
    }
    if (hookFound) return;
    if (const auto distrust = base::WhyNotTrusted(layout.ActionsDir(), layout.root))
        out.Add(Severity::kWarning, layout.ActionsDir().string(), std::nullopt,
                "a run will not run a hook from this folder: " + distrust->reason, distrust->remedy);
}

// What the module adds to the minutes of a caller it lowers, from its
// previews of a caller who keeps neither ratio: every file downloaded, none
// uploaded. Each row is lent with a ratio, so that the preview reaches the
// lowering even at a level whose row keeps none; the minutes do not depend on it.
class LoweringPreview {
public:
    // Throws HostError when the module has no preview entry or cannot read the settings ahead.
    // LentRows copies the rows, so `limits` need not outlive this object.
    LoweringPreview(const module_loader::LoadedModule& module, const std::string& iniText, const LimitRows& limits,
                    const bbsdir::BbsLayout& layout)
        : policy_(module.PreviewEntry().OrThrow(), module.SettingsPreview(), iniText, LentRows(limits),
                  {bbsdir::DirectoryText(layout.PexDir()), bbsdir::DirectoryText(layout.SystemDir()),
                   bbsdir::DirectoryText(layout.MsgTmpDir())}) {}

    // The minutes added to a caller lowered from `level` with `minutesLeft`
    // left; nullopt when the module leaves them. Throws HostError when the
    // module does not lower the caller.
    std::optional<std::int16_t> MinutesAdded(std::int16_t level, std::int16_t minutesLeft) {
        const module_loader::CallerValues caller{.name = "",
                                                 .securityLevel = static_cast<std::uint16_t>(level),
                                                 .numDownloads = std::numeric_limits<std::uint32_t>::max(),
                                                 .kbDownloaded = std::numeric_limits<std::uint32_t>::max()};
        const TolvanePreview preview = policy_.Preview(caller, minutesLeft);
        // A caller at the tier's level who keeps neither ratio has to be lowered. With another
        // outcome minutes_change would not be the figure of a lowering, so it is refused rather
        // than described.
        if (preview.outcome != TOLVANE_OUTCOME_LOWER)
            throw HostError("the module does not lower a caller at level " + std::to_string(level) +
                            " who keeps neither ratio");
        // adjusts_minutes tells whether minutes_change counts at all, so minutes left alone are
        // not taken for a change of 0.
        return preview.adjusts_minutes ? std::optional(preview.minutes_change) : std::nullopt;
    }

private:
    static std::vector<module_loader::LimitValues> LentRows(const LimitRows& limits) {
        std::vector<module_loader::LimitValues> rows;
        for (const auto& row : limits) {
            // The copy is altered, not `limits`, which the other checks read with the ratios as
            // stored. Order and time limits stay as they are, since the row after a level's row
            // decides the minutes.
            rows.push_back(row.values);
            if (rows.back().ratioPercent == 0) rows.back().ratioPercent = 1;
        }
        return rows;
    }

    sysop_audit::PolicyPreview policy_;
};

// In plain words, what a caller lowered in each tier ends with.
// More minutes than this for a lowered caller is taken for a row out of place.
constexpr std::int32_t kMostMinutesAdded = 60;

// Builds one sentence for each active tier, and a warning where the minutes jump. The example
// caller starts with the whole time limit of his level's row. The row that decides his new minutes
// is the one after it in the table, so the order of the rows matters here, not just their levels.
void DescribeTiers(CheckReport& report, Collector& out, const std::string& dbFile, const RunSettings& settings,
                   const LimitRows& limits, LoweringPreview& lowering) {
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t level = settings.Security(tier);
        if (level < 1) continue;
        const auto* row = FirstRowOf(limits, level);
        std::string text = fmt::format("tier {} (levels {} and {}, file ratio {}): ", tier, level - 1, level,
                                       settings.FileRatio(tier));
        if (row == nullptr) {
            report.tiers.push_back(
                {tier, text + fmt::format("level {} has no limits row, so no caller there is lowered", level)});
            continue;
        }
        const std::int16_t minutes = row->values.timeLimit;
        const std::string lowered =
            fmt::format("a caller lowered from {} to {} with the {} minutes of level {}'s time limit left", level,
                        level - 1, minutes, level);
        text += lowered + " ";
        // `row` points into `limits`, so comparing addresses finds the very row, even where
        // another has the same level. It is always found, which makes the step to the next one
        // valid; that step may reach the end.
        const auto next = std::find_if(limits.begin(), limits.end(), [&](const auto& r) { return &r == row; }) + 1;
        if (next == limits.end()) {
            text += fmt::format("keeps them: level {}'s row ({}) is the last, so no row after it changes them", level,
                                RowName(*row));
        } else if (const auto adjust = lowering.MinutesAdded(level, minutes)) {
            // Added in 32 bits and clamped to what a 16-bit minutes field holds, as 32000 + 1000
            // would not fit. With a time limit of 30 and a next row of 60, the caller ends with 60
            // + 2 = 62.
            const std::int32_t after = std::clamp<std::int32_t>(std::int32_t{minutes} + *adjust,
                                                                std::numeric_limits<std::int16_t>::min(),
                                                                std::numeric_limits<std::int16_t>::max());
            text += fmt::format("ends with {}: the row after it ({}, {} minutes) decides, "
                                "its time limit and 2 minutes more",
                                after, RowName(*next), next->values.timeLimit);
            // With 30 minutes left and a next row of 120, the caller ends with 122, a gain of 92,
            // which is over 60. The remedy's figure turns the sum round: 30 + 60 - 2 = 88, and a
            // next row of 88 gives 90, a gain of exactly 60.
            if (after - minutes > kMostMinutesAdded)
                out.Add(Severity::kWarning, dbFile, std::nullopt,
                        fmt::format("tier {}: {} gets {} minutes more: "
                                    "the limits row after level {}'s ({}, {} minutes) decides",
                                    tier, lowered, after - minutes, level, RowName(*next), next->values.timeLimit),
                        fmt::format("move the row at position {} to a position before {}, "
                                    "or give it a time_limit of at most {}",
                                    next->position, row->position, minutes + kMostMinutesAdded - 2));
        } else {
            text += fmt::format("keeps them: the row after it ({}, {} minutes) decides, "
                                "and gives no more when its time limit is below the minutes left",
                                RowName(*next), next->values.timeLimit);
        }
        report.tiers.push_back({tier, text});
    }
}

// What tolvane.conf says of the door that runs on the directory: the BBS
// package it runs under (door_host, or the adapter's host line), the user
// it runs as and the folder of its drop files.
struct DoorDirectory {
    bool door = false;  // tolvane.conf has door settings or names a host
    const hostbase::DoorRecipe* recipe = nullptr;
    std::optional<hostbase::ConfiguredHost> host;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> dropFolder;
};

// The first line with the key wins, should it stand there twice. A key with an empty value is
// found all the same, unlike one that is absent.
std::optional<std::string> ConfValue(const std::vector<bbsdir::ConfSetting>& conf, std::string_view key) {
    for (const bbsdir::ConfSetting& setting : conf)
        if (setting.key == key) return setting.value;
    return std::nullopt;
}

// A tolvane.conf that cannot be read is found elsewhere; here it holds no door.
DoorDirectory ReadDoorDirectory(Collector& out, const bbsdir::BbsLayout& layout) {
    DoorDirectory door;
    const HostResult<std::vector<bbsdir::ConfSetting>> conf = bbsdir::ReadConfSettings(layout);
    if (!conf) return door;
    const std::string file = layout.ConfFile().string();
    const std::optional<std::string> kind = ConfValue(*conf, bbsdir::kDoorHostKey);
    door.user = ConfValue(*conf, bbsdir::kDoorUserKey);
    if (const auto folder = ConfValue(*conf, bbsdir::kDoorDropFolderKey)) door.dropFolder = *folder;
    // A host line that cannot be used leaves door.host empty without a word here; CheckHostAdapter
    // chooses the host again and tells the failure.
    if (HostResult<std::optional<hostbase::ConfiguredHost>> host = hostbase::ChooseHost(std::nullopt, layout); host)
        door.host = *host;
    // One of the settings is enough to make this a door directory, and without it the door's
    // levels and folders are not checked.
    door.door = kind || door.user || door.dropFolder || door.host;
    if (kind) {
        door.recipe = hostbase::FindDoorRecipe(*kind);
        if (door.recipe == nullptr)
            out.Add(Severity::kError, file, std::nullopt,
                    fmt::format("door_host = {} names no BBS package the door knows", *kind),
                    "give door_host = KIND, KIND " + hostbase::DoorKindList());
    }
    if (door.host) {
        const hostbase::DoorRecipe* adapted = hostbase::FindDoorRecipe(hostbase::KindText(door.host->choice.kind));
        // Recipes are compared by address, so FindDoorRecipe has to return the same object for the
        // same kind. Where the two lines disagree, the host line's recipe is used for the further
        // checks.
        if (door.recipe != nullptr && door.recipe != adapted)
            out.Add(Severity::kError, file, std::nullopt,
                    fmt::format("door_host = {} is another package than the host line's {}", door.recipe->kind,
                                adapted->kind),
                    "keep one of the two lines");
        door.recipe = adapted;
    }
    return door;
}

// Null both for no door_user and for an unknown one; just the second is a finding, and RunsUserOf
// falls back to the directory's owner in either case. The entry belongs to the C library and is
// good until its next user lookup, so it is handed on at once.
const passwd* DoorUserEntry(Collector& out, const bbsdir::BbsLayout& layout, const DoorDirectory& door) {
    if (!door.user) return nullptr;
    const passwd* entry = ::getpwnam(door.user->c_str());
    if (entry == nullptr)
        out.Add(Severity::kError, layout.ConfFile().string(), std::nullopt,
                fmt::format("door_user = {} names no user of this system: the door's files are judged for the owner "
                            "of the directory",
                            *door.user),
                "name the user the BBS package runs its doors as");
    return entry;
}

// 10, 20 and 30 give "10, 20 and 30"; the first place is tested first, so a single level gets no
// "and".
std::string LevelList(const std::vector<std::uint16_t>& levels) {
    std::string list;
    for (std::size_t i = 0; i < levels.size(); ++i)
        list += (i == 0 ? "" : i + 1 == levels.size() ? " and " : ", ") + std::to_string(levels[i]);
    return list;
}

// The levels the door's callers come at: the package's fixed ones, or what
// its adapter reads from its user base.
std::vector<std::uint16_t> DoorLevels(const DoorDirectory& door) {
    // Needs a recipe. Fixed levels win over the adapter, which is opened only when there are none
    // and a host is set. An adapter that does not open gives an empty list, so no level is called
    // missing on its account.
    std::vector<std::uint16_t> levels(door.recipe->fixedLevels.begin(), door.recipe->fixedLevels.end());
    if (!levels.empty() || !door.host) return levels;
    HostResult<std::unique_ptr<hostbase::HostUserBase>> opened =
        hostbase::OpenHostUserBase(door.host->choice.kind, door.host->choice.installation, door.host->settings);
    if (opened && *opened) return (*opened)->CallerLevels();
    return levels;
}

void CheckDoorLevels(Collector& out, const std::string& dbFile, const DoorDirectory& door, const LimitRows& limits) {
    if (door.recipe == nullptr) return;
    std::vector<std::uint16_t> missing;
    for (const std::uint16_t level : DoorLevels(door))
        if (FirstRowOf(limits, level) == nullptr) missing.push_back(level);
    if (missing.empty()) return;
    // All missing levels go into one finding, since one import can add them; with 10 and 20
    // missing it reads "levels 10 and 20, which have no limits row".
    const bool one = missing.size() == 1;
    out.Add(Severity::kError, dbFile, std::nullopt,
            fmt::format("{} hands the door callers at {} {}, which {} no limits row: their runs end early",
                        door.recipe->package, one ? "level" : "levels", LevelList(missing), one ? "has" : "have"),
            fmt::format("add a limits row for {} {} (tolvane import --limits FILE)", one ? "level" : "each of the levels",
                        LevelList(missing)));
}

// A door run makes its node's folder in msgtmp and writes the log; the
// write-back goes into the drop files' folder, beside the file read.
void CheckDoorWritable(Collector& out, const bbsdir::BbsLayout& layout, const DoorDirectory& door,
                       const RunsUser& runs) {
    // Without door_user the runs' user is inferred from the directory's owner, so the remedy also
    // offers to name the right one.
    const std::string fix = door.user ? fmt::format("chown -R {} {}", runs.name, layout.root.string())
                                      : fmt::format("chown -R {} {}, or name the user the door runs as in "
                                                    "tolvane.conf, door_user = NAME",
                                                    runs.name, layout.root.string());
    std::error_code error;
    // A folder that is not there is passed over, since MayWrite would say no to it as well and the
    // finding would name the wrong cause.
    for (const std::filesystem::path& folder : {layout.MsgTmpDir(), layout.LogsDir()})
        if (std::filesystem::is_directory(folder, error) && !MayWrite(folder, runs))
            out.Add(Severity::kError, folder.string(), std::nullopt,
                    fmt::format("{}, who runs the door, may not write it (it belongs to {}): every door run fails "
                                "before it starts",
                                runs.name, OwnerName(folder)),
                    fix);
    if (!door.dropFolder) return;
    const std::string drop = door.dropFolder->string();
    struct stat status {};
    // The order decides what is told. A folder of mode 0777 would pass MayWrite, so the test of
    // others' write bit has to come before it, and that test needs the status the first one has
    // made sure of.
    if (::stat(door.dropFolder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        out.Add(Severity::kError, drop, std::nullopt, "the drop files' folder of door_drop_folder is not there",
                "name the folder the BBS package writes the door's drop files in");
    else if ((status.st_mode & S_IWOTH) != 0)
        out.Add(Severity::kError, drop, std::nullopt,
                "anyone may write in the drop files' folder: the door writes nothing back there",
                "chmod o-w " + drop + ", or have the package write its drop files in a folder of its own");
    else if (!MayWrite(*door.dropFolder, runs))
        out.Add(Severity::kError, drop, std::nullopt,
                fmt::format("{}, who runs the door, may not write the drop files' folder (it belongs to {}): a "
                            "write-back fails once the run is saved",
                            runs.name, OwnerName(*door.dropFolder)),
                fmt::format("chown {} {}", runs.name, drop));
}

// Each file's findings together, in the order the files were first named,
// and by line within a file.
// The levels a run may write and the limits rows, as the host's check
// weighs them.
hostbase::PolicyLevels PolicyOf(const RunSettings& settings, const LimitRows& limits) {
    hostbase::PolicyLevels policy;
    for (const auto& row : limits) policy.limits.push_back({row.values.level, row.values.timeLimit, row.position});
    // tierLevels keeps a place for inactive tiers too, `written` does not. Levels 10, 0, 20 and 0
    // give tierLevels 10, 0, 20, 0 and written 10, 9, 20, 19. A level of 0 must not reach the
    // casts, where 0 - 1 would wrap to 65535.
    for (int tier = 1; tier <= kTierCount; ++tier) {
        const std::int16_t level = settings.Security(tier);
        policy.tierLevels.push_back(level);
        if (level < 1) continue;
        policy.written.push_back(static_cast<std::uint16_t>(level));
        policy.written.push_back(static_cast<std::uint16_t>(level - 1));
    }
    return policy;
}

// The host's adapter, when tolvane.conf names a host for the door.
void CheckHostAdapter(Collector& out, const bbsdir::BbsLayout& layout, const hostbase::PolicyLevels& policy) {
    const HostResult<std::optional<hostbase::ConfiguredHost>> host = hostbase::ChooseHost(std::nullopt, layout);
    // Three outcomes: a host line that cannot be used is a finding, none at all is silence, and a
    // usable one has the adapter's own findings carried over as errors or warnings.
    if (!host) {
        out.Add(Severity::kError, layout.ConfFile().string(), std::nullopt, host.Error().reason,
                "name the host as host = KIND:PATH, KIND " + hostbase::KindList());
        return;
    }
    if (!*host) return;
    for (const hostbase::HostFinding& finding : hostbase::CheckHost(**host, policy))
        out.Add(finding.error ? Severity::kError : Severity::kWarning, finding.file, std::nullopt, finding.problem,
                finding.remedy);
}

// The one value that is text is quoted, so that blanks at its ends or an empty line show.
std::string PolicyValueText(const settings::PolicyDifference& difference, const std::string& value) {
    return difference.key == "TEARLINE" ? Quoted(value) : value;
}

// The keys of a policy that differ, as "FILERATIO2 is 50 there, 10 here".
std::string DifferencesText(const std::vector<settings::PolicyDifference>& differences) {
    std::string text;
    for (const settings::PolicyDifference& difference : differences)
        text += fmt::format("{}{} is {} there, {} here", text.empty() ? "" : "; ", difference.key,
                            PolicyValueText(difference, difference.there), PolicyValueText(difference, difference.here));
    return text.empty() ? "its stored policy cannot be read back" : text;
}

// A user base shared by several machines keeps each directory's policy:
// another directory with another policy raises a caller whom this one keeps,
// or the other way round. This directory's own is stored when it
// changed, unless check was given another TOLVANE.INI to look at.
void CheckSharedPolicies(Collector& out, const std::string& dbFile, const bbsdir::BbsLayout& layout,
                         userbase::UserBase& database, const std::string& iniText, bool ownIni) {
    if (!database.KeepsDirectoryPolicies()) return;
    const settings::DirectoryPolicy here = settings::ReadPolicy(iniText);
    // Read before this directory's own policy is recorded at the end, so the comparison rests on
    // what was stored when the check began.
    const HostResult<std::vector<userbase::DirectoryPolicyRow>> stored = database.ListDirectoryPolicies();
    // Runs go on as ever without it; only the comparison is lost.
    if (!stored) {
        out.Add(Severity::kWarning, dbFile, std::nullopt,
                "the policies of the BBS directories that share this user base cannot be read, so none is compared: " +
                    base::OneLine(stored.Error().reason),
                "GRANT SELECT, INSERT, UPDATE ON directory_policies to the role the nodes and check use");
        return;
    }
    const std::string directory = bbsdir::DirectoryIdentity(layout);
    for (const userbase_open::OtherPolicy& other : userbase_open::DifferingPolicies(layout, here, *stored))
        out.Add(Severity::kWarning, dbFile, std::nullopt,
                fmt::format("the BBS directory {}, which shares this user base, runs another policy than this one "
                            "({}): {} (its TOLVANE.INI as a run or check last met it, at {})",
                            other.directory, directory, DifferencesText(other.differences), other.writtenAt),
                fmt::format("give every machine the same pex/TOLVANE.INI, or a caller's level hangs on the machine "
                            "he calls; for a directory no longer in use, DELETE FROM directory_policies WHERE "
                            "directory = '{}'",
                            other.directory));
    // Silent when it cannot: the role check runs as may only read.
    if (ownIni) (void)userbase_open::RecordPolicyWhenChanged(layout, database, here);
}

void SortByPlace(std::vector<Finding>& findings) {
    std::vector<std::string> files;
    for (const Finding& finding : findings)
        if (std::find(files.begin(), files.end(), finding.file) == files.end()) files.push_back(finding.file);
    auto rank = [&](const Finding& finding) {
        return std::pair(std::find(files.begin(), files.end(), finding.file) - files.begin(), finding.line.value_or(0));
    };
    std::stable_sort(findings.begin(), findings.end(),
                     [&](const Finding& a, const Finding& b) { return rank(a) < rank(b); });
}

}  // namespace

int CheckReport::Count(Severity severity) const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [&](const Finding& finding) { return finding.severity == severity; }));
}

std::optional<std::string> ClosestKey(const std::string& key) {
    std::optional<std::string> best;
    std::size_t bestDistance = 3;  // more edits than this is another word
    // By name, so that of keys as close as each other the lowest tier wins.
    std::vector<std::string> names;
    for (const IniKey& known : kIniKeys) names.emplace_back(known.name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::size_t distance = userbase::NameDistance(key, name);
        // A key three edits away is taken just while nothing else has been found; after that only
        // a closer one replaces it. "SECURITY" is one edit from each of SECURITY1 to SECURITY4,
        // and the first in name order, SECURITY1, stays.
        if (distance < bestDistance || (distance == bestDistance && !best)) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

// Faults become findings in the report. The failure returned straight away is for a user base that
// cannot even be described, as findings about it would have no name to stand under.
HostResult<CheckReport> CheckBbsDirectory(const bbsdir::BbsLayout& layout, const std::filesystem::path& iniPath,
                                          const module_loader::LoadedModule& module) {
    CheckReport report;
    Collector out(report);
    const std::string iniFile = iniPath.string();
    // Door settings come first, because door_user decides whose rights the later checks judge.
    const DoorDirectory door = ReadDoorDirectory(out, layout);
    const RunsUser runs = RunsUserOf(layout, DoorUserEntry(out, layout, door));
    // A tolvane.conf that cannot be read is a finding; the user base is then
    // looked for in bbs.db, as without one.
    const HostResult<bbsdir::DatabaseChoice> chosen = bbsdir::ReadDatabaseChoice(layout);
    if (!chosen)
        out.Add(Severity::kError, layout.ConfFile().string(), std::nullopt, chosen.Error().reason,
                "write one line, database = CONNECTION, or remove the file to keep the user base in bbs.db");
    if (const auto exposed = userbase_open::FindExposedPassword(layout))
        out.Add(Severity::kWarning, layout.ConfFile().string(), std::nullopt, exposed->problem, exposed->remedy);
    // An unusable choice is replaced by the default one, so that the rest of the directory is
    // still checked; `chosen` is asked again below to leave out the host check.
    const bbsdir::DatabaseChoice choice = chosen ? *chosen : bbsdir::DatabaseChoice{};
    const HostResult<std::string> described = userbase_open::DescribeUserBase(layout, choice);
    if (!described) return described.Error();
    const std::string& dbFile = *described;

    // Read as a run reads it: only a missing file is the caller's error
    // screen; one that cannot be read, or looked for, fails every run.
    const HostResult<std::string> iniRead = base::ReadRegularFile(iniFile, base::kMaxBodyBytes);
    // Empty for a missing and for an unreadable file alike; iniRead's error tells them apart
    // below. The checks that need a policy ask iniText first, so they do not report on the
    // settings of an empty text.
    const std::optional<std::string> iniText = iniRead ? std::optional(*iniRead) : std::nullopt;
    std::vector<KeyReading> readings = ReadAsRun(iniText.value_or(""));
    if (!iniRead && !base::IsMissing(iniRead.Error())) {
        out.Add(Severity::kError, iniFile, std::nullopt,
                "TOLVANE.INI cannot be read (" + iniRead.Error().reason + "): every run fails, saving nothing",
                "let the BBS user read it and search the folders it is in");
    } else if (!iniText) {
        out.Add(Severity::kError, iniFile, std::nullopt,
                "there is no TOLVANE.INI: every run ends early on the caller's error screen",
                "create it; tolvane init writes a commented one to copy from");
    } else {
        CheckIniLines(out, iniFile, *iniText);
        CheckIniValues(out, iniFile, readings);
    }
    const RunSettings settings = SettingsOf(readings);

    // The user base as a run reads it; the first thing it cannot read ends the
    // look, as it would end a run.
    const auto checkUserBase = [&]() -> HostStatus {
        // The base stays open for the length of this lambda. An early return ends the look but
        // keeps the findings added so far.
        HostResult<userbase_open::OpenedUserBase> opened =
            userbase_open::OpenUserBase(layout, choice, userbase::UserBase::Access::kReadOnly);
        if (!opened) return opened.Error();
        userbase::UserBase& database = *opened->base;
        const HostResult<LimitRows> limits = database.LoadLimitRows();
        if (!limits) return limits.Error();
        if (iniText) CheckTierRows(out, iniFile, dbFile, readings, settings, *limits);
        CheckLimitRows(out, dbFile, *limits);
        if (chosen) CheckHostAdapter(out, layout, PolicyOf(settings, *limits));
        if (door.door) CheckDoorLevels(out, dbFile, door, *limits);
        const HostResult<CallerFindings> callers = ScanCallers(database, *limits);
        if (!callers) return callers.Error();
        CheckCallers(out, dbFile, layout, *callers);
        // A run on PostgreSQL adds what is missing whenever its role may.
        if (!choice.postgres) {
            // Asked of a bbs.db file alone: the write bits and the folder that the two checks
            // below judge belong to a file.
            const HostResult<std::vector<std::string>> missing = database.MissingIndexes();
            if (!missing) return missing.Error();
            CheckLookupIndexes(out, layout, *missing, runs);
            CheckDatabaseWritable(out, layout, runs);
        }
        if (iniText) {
            // Paths are compared as text, so another spelling of the directory's own TOLVANE.INI
            // counts as a different file, and its policy is not recorded.
            CheckSharedPolicies(out, dbFile, layout, database, *iniText, iniPath == layout.IniFile());
            LoweringPreview lowering(module, *iniText, *limits, layout);
            DescribeTiers(report, out, dbFile, settings, *limits, lowering);
        }
        return Done{};
    };
    // The kind of database decides the advice: a PostgreSQL server that cannot be reached is told
    // apart from a database that cannot be used, while a bbs.db goes to AddUnreadableDatabase,
    // which looks for the obstacle in the file system.
    if (const HostStatus checked = checkUserBase(); !checked) {
        if (choice.postgres && checked.Error().kind == FailureKind::kUnreachable)
            out.Add(Severity::kError, dbFile, std::nullopt,
                    "a run cannot reach the user base's server: " + base::OneLine(checked.Error().reason),
                    "start the PostgreSQL server, or mend the connection in tolvane.conf's database line (or "
                    "TOLVANE_DATABASE) if it names the wrong server, port, user or password");
        else if (choice.postgres)
            out.Add(Severity::kError, dbFile, std::nullopt,
                    "a run cannot use the user base: " + base::OneLine(checked.Error().reason),
                    "repair the database; its tables are in the README (Nodes on several machines)");
        else
            AddUnreadableDatabase(out, dbFile, layout, runs, checked.Error());
    }
    // These look at files and folders, and run whatever became of the user base.
    CheckTemplates(out, layout);
    CheckNodeLocks(out, layout, runs);
    if (door.door) CheckDoorWritable(out, layout, door, runs);
    CheckHooks(out, layout);
    // Has to follow the last check; a finding added after it would stand out of place.
    SortByPlace(report.findings);
    return report;
}

}  // namespace tolvane::host::sysop_check
