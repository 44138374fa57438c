/*
 * Reads callers from WWIV's user file and writes a changed level back into it. A user number times
 * the record size gives the record's place, and the file is opened under a lock for each operation
 * instead of being held between calls. ReadCaller must come before ApplyChange for the same key:
 * it keeps the record's bytes in `read_`, and ApplyChange writes only if the file still holds
 * them. Check opens the file for writing to prove that it can, but changes nothing.
 */
#include "host/hostbase/wwiv_user_base.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/base/ascii_text.h"
#include "host/base/cp437.h"
#include "host/base/shown_text.h"
#include "host/hostbase/locked_file.h"

namespace tolvane::host::hostbase {
namespace {

using Layout = WwivRecordLayout;

// The SL is stored in one unsigned byte, so a greater level would wrap: 256 would be written as 0.
constexpr std::int64_t kMaxSl = 255;

std::uint32_t LittleEndian(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::uint32_t value = 0;
    // Goes from the highest byte down: bytes 34 12 (hex) give 0x12, then 0x1234. Without the cast,
    // a byte of 0x80 or more could be sign-extended where char is signed and spoil the upper bits.
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(record[offset + i]);
    return value;
}

// A fixed text field up to its NUL, as the drop files' names are read: UTF-8
// where it is valid, else CP437.
std::string TextField(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::string raw = record.substr(offset, bytes);
    // Cuts at the first NUL. A field filled to its last byte has none of its own, but c_str() ends
    // with one, so the text then stays whole.
    raw.resize(std::strlen(raw.c_str()));
    return base::IsValidUtf8(raw) ? raw : base::Cp437ToUtf8(raw);
}

bool SameName(std::string_view a, std::string_view b) {
    return base::EqualWithoutAsciiCase(base::Trim(a), base::Trim(b));
}

std::string Quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

bool IsDeleted(const std::string& record) {
    return (static_cast<unsigned char>(record[Layout::kInactive]) & Layout::kDeleted) != 0;
}

}  // namespace

std::filesystem::path WwivUserFile(const std::filesystem::path& installation) {
    return installation / "data" / "user.lst";
}

HostResult<std::unique_ptr<WwivUserBase>> WwivUserBase::Open(const std::filesystem::path& installation,
                                                             WwivOptions options) {
    const std::filesystem::path file = WwivUserFile(installation);
    if (::access(file.c_str(), R_OK) != 0) {
        // Saved at once, since building the message below may change errno.
        const int code = errno;
        return Failure{code,
                       "WWIV's user base " + file.string() + " cannot be read (" + std::strerror(code) +
                           "); give --host wwiv:PATH with PATH the folder WWIV runs from (it holds data/user.lst)",
                       code == ENOENT || code == ENOTDIR ? FailureKind::kNotFound : FailureKind::kOther};
    }
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<WwivUserBase>(new WwivUserBase(file, options));
}

std::string WwivUserBase::Source(std::int64_t key) const {
    return "WWIV " + userFile_.string() + ", user " + std::to_string(key);
}

std::string WwivUserBase::Locked(const Failure& failure) const {
    // A busy failure's reason is worded to complete "is ...", while other reasons stand after a
    // colon.
    if (failure.kind == FailureKind::kBusy)
        return "WWIV's user base " + userFile_.string() + " is " + failure.reason +
               "; is a WWIV tool holding it? Try again";
    return "WWIV's user base " + userFile_.string() + " cannot be used: " + failure.reason;
}

HostResult<std::string> WwivUserBase::ReadRecord(std::int64_t key) const {
    // Record 0 is no user, and a negative key would become a huge offset in the unsigned cast
    // below.
    if (key < 1) return Failure{0, Source(key) + ": WWIV numbers its users from 1; the drop file's user number is wrong"};
    HostResult<LockedFile> file = LockedFile::Open(userFile_, LockedFile::Mode::kRead, options_.lockWait);
    if (!file) return Failure{file.Error().systemError, Locked(file.Error()), file.Error().kind};
    // User 3 starts at byte 3 * 1024 = 3072.
    const std::uint64_t offset = static_cast<std::uint64_t>(key) * Layout::kRecordBytes;
    HostResult<std::string> record = file->ReadAt(offset, Layout::kRecordBytes);
    if (!record) return Failure{record.Error().systemError, Locked(record.Error())};
    // A short read means the key lies past the last whole record. With 5 records (5120 bytes) user
    // 5 would start at 5120, so 4 is the last valid key; the count in the message includes the
    // unused record 0.
    if (record->size() < Layout::kRecordBytes)
        return Failure{0, Source(key) + ": there is no such user (the file holds " +
                              std::to_string(file->Size() / Layout::kRecordBytes) +
                              " records); the drop file's user number is not WWIV's"};
    return record;
}

HostResult<HostCallerFigures> WwivUserBase::ReadCaller(std::int64_t key, std::string_view dropFileName) {
    HostResult<std::string> record = ReadRecord(key);
    if (!record) return record.Error();
    const std::string name = TextField(*record, Layout::kName, Layout::kNameBytes);
    const std::string realName = TextField(*record, Layout::kRealName, Layout::kRealNameBytes);
    if (name.empty() || IsDeleted(*record))
        return Failure{0, Source(key) + " is " + (name.empty() ? "empty" : "deleted") +
                              "; the drop file's user number is not the caller's"};
    // Either name will do, but one must match: a wrong user number would otherwise yield another
    // caller's figures, and ApplyChange would later write to that caller's record.
    if (!SameName(name, dropFileName) && !SameName(realName, dropFileName))
        return Failure{0, Source(key) + " is " + Quoted(name) + " (" + Quoted(realName) + "), not " +
                              Quoted(dropFileName) +
                              " as the drop files name the caller; the drop files' user number and name must be "
                              "one caller's"};
    HostCallerFigures figures;
    // Through unsigned char, as an SL of 200 would come out as -56 where char is signed.
    figures.level = static_cast<unsigned char>((*record)[Layout::kSl]);
    figures.numUploads = LittleEndian(*record, Layout::kUploaded, 2);
    figures.numDownloads = LittleEndian(*record, Layout::kDownloaded, 2);
    figures.kbUploaded = LittleEndian(*record, Layout::kUk, 4);
    figures.kbDownloaded = LittleEndian(*record, Layout::kDk, 4);
    figures.source = Source(key);
    // Kept only once all checks have passed, and last, because the move takes the bytes the
    // figures are read from. Reading the same key again replaces the copy.
    read_[key] = std::move(*record);
    return figures;
}

HostResult<std::vector<std::string>> WwivUserBase::ApplyChange(std::int64_t key, const LevelChange& change) {
    // find() and not [], which would insert an empty record for an unknown key.
    const auto read = read_.find(key);
    if (read == read_.end()) return Failure{0, Source(key) + ": not written, as the door never read it"};
    // Comes before the file is opened, and holds even where old and new level are equal.
    if (change.newLevel > kMaxSl)
        return Failure{0, Source(key) + ": SL " + std::to_string(change.newLevel) +
                              " not written: WWIV's SL is 0 to 255; keep TOLVANE's tiers within it"};
    std::vector<std::string> lines;
    if (change.newLevel != change.oldLevel) {
        // This one handle spans the read, the comparison and the write, so that no process that
        // honours the lock can change the record in between.
        HostResult<LockedFile> file = LockedFile::Open(userFile_, LockedFile::Mode::kReadWrite, options_.lockWait);
        if (!file) return Failure{file.Error().systemError, Locked(file.Error()), file.Error().kind};
        const std::uint64_t offset = static_cast<std::uint64_t>(key) * Layout::kRecordBytes;
        HostResult<std::string> now = file->ReadAt(offset, Layout::kRecordBytes);
        if (!now) return Failure{now.Error().systemError, Locked(now.Error())};
        // The whole record is compared, not just the SL: a change to any other field also stops
        // the write. A short read differs as well, since the kept copy is a full record.
        if (*now != read->second)
            return Failure{0, Source(key) + " changed while the door ran (another node or a sysop's tool): SL " +
                                  std::to_string(change.newLevel) + " not written"};
        const std::string sl(1, static_cast<char>(change.newLevel));
        // For user 3 the byte written is 3072 + 584 = 3656.
        if (HostStatus written = file->WriteAt(offset + Layout::kSl, sl); !written)
            return Failure{written.Error().systemError, Locked(written.Error())};
        // The kept copy follows the file; otherwise a second ApplyChange for this key would take
        // the door's own write for a foreign change.
        read->second[Layout::kSl] = sl[0];
        lines.push_back(Source(key) + ": SL " + std::to_string(change.oldLevel) + " -> " +
                        std::to_string(change.newLevel) + " written");
    }
    // Independent of the level: a change of minutes alone opens no file and returns just this
    // line.
    if (change.minutesAdded != 0)
        lines.push_back("the " + std::to_string(change.minutesAdded) +
                        " minutes the change adds are not applied in WWIV: its time per call comes from data/sl.json "
                        "by SL");
    return lines;
}

HostResult<std::map<int, std::int64_t>> ReadWwivTimePerLogon(const std::filesystem::path& slJson) {
    std::ifstream in(slJson);
    if (!in) return Failure{errno, slJson.string() + " cannot be read"};
    // The last argument turns exceptions off; malformed text then gives a discarded value, which
    // is tested next.
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    // The order matters: [] on a const object needs the key to exist, so contains() must come
    // first.
    if (document.is_discarded() || !document.is_object() || !document.contains("sl") || !document["sl"].is_array())
        return Failure{0, slJson.string() + " is no list of SLs as WWIV writes it"};
    std::map<int, std::int64_t> minutes;
    for (const nlohmann::json& entry : document["sl"]) {
        // One malformed entry fails the whole file, so callers never get a partial table.
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_number_integer() ||
            !entry.contains("value") || !entry["value"].is_object() ||
            !entry["value"].contains("time_per_logon") || !entry["value"]["time_per_logon"].is_number_integer())
            return Failure{0, slJson.string() + " is no list of SLs as WWIV writes it"};
        // An SL listed twice keeps its last time.
        minutes[entry["key"].get<int>()] = entry["value"]["time_per_logon"].get<std::int64_t>();
    }
    return minutes;
}

std::vector<std::uint16_t> WwivUserBase::CallerLevels() {
    // The set drops duplicates and puts the levels in ascending order.
    std::set<std::uint16_t> levels;
    HostResult<LockedFile> file = LockedFile::Open(userFile_, LockedFile::Mode::kRead, options_.lockWait);
    // A file that cannot be opened gives an empty list, just as one without callers does.
    if (!file) return {};
    // Division drops a partial record at the end: 5220 bytes count as 5 records, so keys 1 to 4
    // are visited.
    const std::uint64_t records = file->Size() / Layout::kRecordBytes;
    for (std::uint64_t key = 1; key < records; ++key) {
        HostResult<std::string> record = file->ReadAt(key * Layout::kRecordBytes, Layout::kRecordBytes);
        // Levels gathered up to here are still returned.
        if (!record || record->size() < Layout::kRecordBytes) break;
        if (!IsDeleted(*record) && (*record)[Layout::kName] != '\0')
            levels.insert(static_cast<unsigned char>((*record)[Layout::kSl]));
    }
    return {levels.begin(), levels.end()};
}

std::vector<HostFinding> WwivUserBase::Check(const PolicyLevels& policy) {
    std::vector<HostFinding> findings;
    const std::string file = userFile_.string();
    const auto add = [&](bool error, const std::string& where, std::string problem, std::string remedy) {
        findings.push_back({error, where, std::move(problem), std::move(remedy)});
    };
    // Stays 0 when the lock fails, so the record walk and the "no caller" finding below are both
    // skipped.
    std::uint64_t records = 0;
    {
        // The enclosing block ends this handle's life before ReadRecord opens the file again:
        // flock treats a second open as another holder, even within one process.
        HostResult<LockedFile> writable = LockedFile::Open(userFile_, LockedFile::Mode::kReadWrite, options_.lockWait);
        if (!writable) {
            add(true, file, "the door cannot lock and write WWIV's user base: " + writable.Error().reason,
                "let the user the door runs as write it, as WWIV's own does");
        } else {
            records = writable->Size() / Layout::kRecordBytes;
            if (writable->Size() % Layout::kRecordBytes != 0)
                add(false, file,
                    std::to_string(writable->Size()) + " bytes, which are no whole records of " +
                        std::to_string(Layout::kRecordBytes),
                    "is it WWIV 5's user.lst, with userreclen 1024 in config.json?");
        }
    }
    std::optional<std::int64_t> readable;
    bool unreadable = false;
    // Stops at the first record that holds a caller or at the first one that cannot be read; empty
    // and deleted records are passed over.
    for (std::int64_t key = 1; key < static_cast<std::int64_t>(records) && !readable && !unreadable; ++key) {
        HostResult<std::string> record = ReadRecord(key);
        if (!record) {
            add(true, file, "a caller's record cannot be read: " + record.Error().reason, "see that WWIV runs");
            unreadable = true;
            continue;
        }
        const std::string name = TextField(*record, Layout::kName, Layout::kNameBytes);
        if (name.empty() || IsDeleted(*record)) continue;
        // Read through a temporary object, so that this probe leaves nothing in `read_` that would
        // let ApplyChange write a record the door never read. The record's own name is passed, so
        // the name test is met.
        HostResult<HostCallerFigures> figures = WwivUserBase(userFile_, options_).ReadCaller(key, name);
        if (!figures) add(true, file, figures.Error().reason, "see that WWIV runs");
        readable = key;
    }
    if (records > 0 && !readable && !unreadable)
        add(false, file, "WWIV's user base holds no caller", "add the callers in WWIV");
    for (const std::uint16_t level : policy.written)
        if (level > kMaxSl)
            add(true, file,
                "a run may write level " + std::to_string(level) + ", which no WWIV SL holds (0 to 255)",
                "keep TOLVANE's tiers within WWIV's SLs");

    // WWIV gives a call its time by SL; TOLVANE's lowering adds minutes by
    // its limits rows. Where the two differ, the caller's time is not what
    // either says.
    const std::filesystem::path slJson = userFile_.parent_path() / "sl.json";
    HostResult<std::map<int, std::int64_t>> times = ReadWwivTimePerLogon(slJson);
    // Without a usable sl.json there is nothing to compare, and no finding is added for it.
    if (!times) return findings;
    std::set<std::uint16_t> compared;
    for (const PolicyLevels::Limit& limit : policy.limits) {
        const auto time = times->find(limit.level);
        // insert() reports false for a level already seen, so only its first limits row counts:
        // with rows of 60 and then 90 minutes for level 50, just the 60 is compared.
        if (time == times->end() || !compared.insert(limit.level).second) continue;
        if (time->second != limit.timeLimit)
            add(false, slJson.string(),
                "SL " + std::to_string(limit.level) + " has " + std::to_string(time->second) +
                    " minutes a logon, but TOLVANE's limits row for level " + std::to_string(limit.level) + " " +
                    std::to_string(limit.timeLimit),
                "give both the same time, in WWIV's SL editor or in the limits row");
    }
    return findings;
}

}  // namespace tolvane::host::hostbase
