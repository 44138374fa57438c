#include "host/hostbase/wwiv_user_base.h"

#include <unistd.h>

#include <cstring>

#include "host/base/ascii_text.h"
#include "host/base/cp437.h"
#include "host/base/shown_text.h"
#include "host/hostbase/locked_file.h"

namespace tolvane::host::hostbase {
namespace {

using Layout = WwivRecordLayout;

constexpr std::int64_t kMaxSl = 255;

std::uint32_t LittleEndian(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(record[offset + i]);
    return value;
}

// A fixed text field up to its NUL, as the drop files' names are read: UTF-8
// where it is valid, else CP437.
std::string TextField(const std::string& record, std::size_t offset, std::size_t bytes) {
    std::string raw = record.substr(offset, bytes);
    raw.resize(std::strlen(raw.c_str()));
    return base::IsValidUtf8(raw) ? raw : base::Cp437ToUtf8(raw);
}

bool SameName(std::string_view a, std::string_view b) {
    return base::EqualWithoutAsciiCase(base::Trim(a), base::Trim(b));
}

std::string Quoted(std::string_view text) { return "\"" + base::ShownName(text) + "\""; }

}  // namespace

std::filesystem::path WwivUserFile(const std::filesystem::path& installation) {
    return installation / "data" / "user.lst";
}

HostResult<std::unique_ptr<WwivUserBase>> WwivUserBase::Open(const std::filesystem::path& installation,
                                                             WwivOptions options) {
    const std::filesystem::path file = WwivUserFile(installation);
    if (::access(file.c_str(), R_OK) != 0) {
        const int code = errno;
        return Failure{code,
                       "WWIV's user base " + file.string() + " cannot be read (" + std::strerror(code) +
                           "); give --host wwiv:PATH with PATH the folder WWIV runs from (it holds data/user.lst)",
                       code == ENOENT || code == ENOTDIR ? FailureKind::kNotFound : FailureKind::kOther};
    }
    return std::unique_ptr<WwivUserBase>(new WwivUserBase(file, options));
}

std::string WwivUserBase::Source(std::int64_t key) const {
    return "WWIV " + userFile_.string() + ", user " + std::to_string(key);
}

std::string WwivUserBase::Locked(const Failure& failure) const {
    if (failure.kind == FailureKind::kBusy)
        return "WWIV's user base " + userFile_.string() + " is " + failure.reason +
               "; is a WWIV tool holding it? Try again";
    return "WWIV's user base " + userFile_.string() + " cannot be used: " + failure.reason;
}

HostResult<std::string> WwivUserBase::ReadRecord(std::int64_t key) const {
    if (key < 1) return Failure{0, Source(key) + ": WWIV numbers its users from 1; the drop file's user number is wrong"};
    HostResult<LockedFile> file = LockedFile::Open(userFile_, LockedFile::Mode::kRead, options_.lockWait);
    if (!file) return Failure{file.Error().systemError, Locked(file.Error()), file.Error().kind};
    const std::uint64_t offset = static_cast<std::uint64_t>(key) * Layout::kRecordBytes;
    HostResult<std::string> record = file->ReadAt(offset, Layout::kRecordBytes);
    if (!record) return Failure{record.Error().systemError, Locked(record.Error())};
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
    if (name.empty() || (static_cast<unsigned char>((*record)[Layout::kInactive]) & Layout::kDeleted) != 0)
        return Failure{0, Source(key) + " is " + (name.empty() ? "empty" : "deleted") +
                              "; the drop file's user number is not the caller's"};
    if (!SameName(name, dropFileName) && !SameName(realName, dropFileName))
        return Failure{0, Source(key) + " is " + Quoted(name) + " (" + Quoted(realName) + "), not " +
                              Quoted(dropFileName) +
                              " as the drop files name the caller; the drop files' user number and name must be "
                              "one caller's"};
    HostCallerFigures figures;
    figures.level = static_cast<unsigned char>((*record)[Layout::kSl]);
    figures.numUploads = LittleEndian(*record, Layout::kUploaded, 2);
    figures.numDownloads = LittleEndian(*record, Layout::kDownloaded, 2);
    figures.kbUploaded = LittleEndian(*record, Layout::kUk, 4);
    figures.kbDownloaded = LittleEndian(*record, Layout::kDk, 4);
    figures.source = Source(key);
    read_[key] = std::move(*record);
    return figures;
}

HostResult<std::vector<std::string>> WwivUserBase::ApplyChange(std::int64_t key, const LevelChange& change) {
    const auto read = read_.find(key);
    if (read == read_.end()) return Failure{0, Source(key) + ": not written, as the door never read it"};
    if (change.newLevel > kMaxSl)
        return Failure{0, Source(key) + ": SL " + std::to_string(change.newLevel) +
                              " not written: WWIV's SL is 0 to 255; keep TOLVANE's tiers within it"};
    std::vector<std::string> lines;
    if (change.newLevel != change.oldLevel) {
        HostResult<LockedFile> file = LockedFile::Open(userFile_, LockedFile::Mode::kReadWrite, options_.lockWait);
        if (!file) return Failure{file.Error().systemError, Locked(file.Error()), file.Error().kind};
        const std::uint64_t offset = static_cast<std::uint64_t>(key) * Layout::kRecordBytes;
        HostResult<std::string> now = file->ReadAt(offset, Layout::kRecordBytes);
        if (!now) return Failure{now.Error().systemError, Locked(now.Error())};
        if (*now != read->second)
            return Failure{0, Source(key) + " changed while the door ran (another node or a sysop's tool): SL " +
                                  std::to_string(change.newLevel) + " not written"};
        const std::string sl(1, static_cast<char>(change.newLevel));
        if (HostStatus written = file->WriteAt(offset + Layout::kSl, sl); !written)
            return Failure{written.Error().systemError, Locked(written.Error())};
        read->second[Layout::kSl] = sl[0];
        lines.push_back(Source(key) + ": SL " + std::to_string(change.oldLevel) + " -> " +
                        std::to_string(change.newLevel) + " written");
    }
    if (change.minutesAdded != 0)
        lines.push_back("the " + std::to_string(change.minutesAdded) +
                        " minutes the change adds are not applied in WWIV: its time per call comes from data/sl.json "
                        "by SL");
    return lines;
}

}  // namespace tolvane::host::hostbase
