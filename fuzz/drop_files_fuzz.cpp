// The drop-file readers on arbitrary bytes under each format's name, and the
// write-back. A file reads as lines that tile its bytes, or is refused; a
// DOOR.SYS whose figures read, written back for any change of level and
// minutes, reads back with the new level and minutes, every other figure
// and every other line as it was; MODUSER.DAT holds the change.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/door/drop_files.h"
#include "host/door/write_back.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::host::door;

void Check(bool holds) {
    if (!holds) std::abort();
}

// A folder of this process's own for the files, removed at its exit; in
// memory where the system has /dev/shm, which runs ten times as many inputs.
class Folder {
public:
    Folder() {
        std::error_code error;
        const fs::path parent = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (parent / "tolvane-drop-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& FolderPath() {
    static const Folder folder;
    return folder.Path();
}

fs::path WriteFile(const char* name, const std::string& bytes) {
    const fs::path path = FolderPath() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void CheckLinesTileTheBytes(const DropFile& file) {
    std::size_t start = 0;
    for (int number = 1; number <= file.LineCount(); ++number) {
        const DropLine& line = file.lines[static_cast<std::size_t>(number - 1)];
        Check(line.start == start && line.start + line.length <= line.next && line.next <= file.bytes.size());
        Check(file.Line(number).find('\n') == std::string_view::npos);
        const std::string_view end = std::string_view(file.bytes).substr(line.start + line.length, line.next - line.start - line.length);
        // A CR ends the last line too, where no LF follows it.
        const bool last = line.next == file.bytes.size();
        Check(end == "\n" || end == "\r\n" || (last && (end.empty() || end == "\r")));
        start = line.next;
    }
    Check(start == file.bytes.size());
    Check(file.Line(0).empty() && file.Line(file.LineCount() + 1).empty());
}

template <typename T>
bool SameFigure(const std::optional<Figure<T>>& a, const std::optional<Figure<T>>& b) {
    return a.has_value() == b.has_value() && (!a || (a->value == b->value && a->place.line == b->place.line));
}

std::int64_t WholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

void CheckWriteBack(const DropFile& file, const DropFigures& figures, const CallerChange& change) {
    const bool minutesAdded = change.MinutesAdded() > 0;
    const std::string bytes = RewrittenDoorSys(file, change);
    Check(static_cast<bool>(ReplaceFile(file.path, bytes)));
    const auto reread = ReadDropFile(file.path);
    Check(static_cast<bool>(reread));
    Check(reread->bytes == bytes && reread->LineCount() == file.LineCount());
    Check(reread->LongDoorSys() == file.LongDoorSys());

    std::set<int> rewritten = {15};
    if (minutesAdded) rewritten.insert({18, 19});
    if (minutesAdded && file.LongDoorSys()) rewritten.insert(42);
    for (int number = 1; number <= file.LineCount(); ++number) {
        if (rewritten.contains(number)) continue;
        const DropLine& before = file.lines[static_cast<std::size_t>(number - 1)];
        const DropLine& after = reread->lines[static_cast<std::size_t>(number - 1)];
        Check(std::string_view(file.bytes).substr(before.start, before.next - before.start) ==
              std::string_view(reread->bytes).substr(after.start, after.next - after.start));
    }
    Check(reread->Line(15) == std::to_string(change.newLevel));
    if (minutesAdded) {
        Check(reread->Line(18) == std::to_string(std::int64_t{change.minutesAfter} * 60));
        Check(reread->Line(19) == std::to_string(change.minutesAfter));
    }
    if (minutesAdded && file.LongDoorSys())
        Check(reread->Line(42) == std::to_string(std::min(WholeNumber(file.Line(42)) + change.MinutesAdded(), kMaxTimeCredits)));
    // A value held within what the door reads back is said, and only then.
    const bool held = minutesAdded && file.LongDoorSys() && WholeNumber(file.Line(42)) + change.MinutesAdded() > kMaxTimeCredits;
    Check(HeldValueWarning(file, change).has_value() == held);

    const auto again = FiguresOf(*reread);
    Check(static_cast<bool>(again));
    Check(again->level && again->level->value == change.newLevel);
    Check(again->minutesLeft && again->minutesLeft->value == (minutesAdded ? change.minutesAfter : figures.minutesLeft->value));
    Check(SameFigure(again->realName, figures.realName) && SameFigure(again->alias, figures.alias));
    Check(SameFigure(again->node, figures.node));
    Check(SameFigure(again->numUploads, figures.numUploads) && SameFigure(again->numDownloads, figures.numDownloads));
    Check(SameFigure(again->kbUploaded, figures.kbUploaded) && SameFigure(again->kbDownloaded, figures.kbDownloaded));
}

// MODUSER.DAT as a host reads it: nine CR LF lines, an empty one changing nothing.
void CheckModUser(const CallerChange& change) {
    const std::string text = ModUserText(change);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        Check(end != std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    Check(lines.size() == 9);
    Check(lines[1] == (change.newLevel != change.oldLevel ? std::to_string(change.newLevel) : ""));
    Check(lines[8] == (change.MinutesAdded() != 0 ? std::to_string(change.MinutesAdded()) : ""));
    for (std::size_t i : {0, 2, 3, 4, 5, 6, 7}) Check(lines[i].empty());
}

constexpr const char* kNames[] = {"DOOR.SYS", "DOOR32.SYS", "CHAIN.TXT", "DORINFO1.DEF"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto format = static_cast<DropFormat>(input.ConsumeIntegralInRange(0, 3));
    CallerChange change;
    change.oldLevel = input.ConsumeIntegral<std::uint16_t>();
    change.newLevel = input.ConsumeIntegral<std::uint16_t>();
    change.minutesAfter = input.ConsumeIntegral<std::int16_t>();
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    CheckModUser(change);

    const auto file = ReadDropFile(WriteFile(kNames[static_cast<int>(format)], bytes));
    if (!file) return 0;
    Check(file->format == format && file->bytes == bytes);
    CheckLinesTileTheBytes(*file);
    const auto figures = FiguresOf(*file);
    if (!figures) return 0;
    const auto merged = MergedFigures({*file});
    // A DOOR32.SYS of a host not known gives its minutes only up to a day's,
    // since they may be seconds.
    const auto& minutes = figures->minutesLeft ? figures->minutesLeft : figures->presumedMinutes;
    const bool pastADay = !figures->minutesLeft && minutes && minutes->value > kMaxCallMinutes;
    Check(static_cast<bool>(merged) == !pastADay);
    Check(!merged || (SameFigure(merged->level, figures->level) && SameFigure(merged->minutesLeft, minutes)));
    for (const NameChoice choice : {NameChoice::kAlias, NameChoice::kReal})
        if (const auto name = CallerName(*figures, choice)) (void)CallerRowOf(*figures, *name, std::nullopt, FiguresFrom::kDropFile);

    if (format != DropFormat::kDoorSys) return 0;
    // The door's change starts from the minutes the file gives.
    change.minutesBefore = static_cast<std::int16_t>(figures->minutesLeft->value);
    CheckWriteBack(*file, *figures, change);
    return 0;
}
