#include "host/door/drop_files.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "host/base/ascii_text.h"
#include "host/base/cp437.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/module_loader/lent_records.h"

namespace tolvane::host::door {
namespace {

constexpr std::int64_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxLevel = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int16_t>::max();

// Far more than any host writes, so that a wrong file is not read whole.
constexpr std::uint64_t kMaxDropFileBytes = 64 * 1024;

constexpr int kShortDoorSysLines = 31;
constexpr int kLongDoorSysLines = 52;

std::vector<DropLine> SplitLines(const std::string& bytes) {
    std::vector<DropLine> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t newline = bytes.find('\n', start);
        const std::size_t end = newline == std::string::npos ? bytes.size() : newline;
        std::size_t length = end - start;
        if (length > 0 && bytes[start + length - 1] == '\r') --length;
        lines.push_back({start, length, newline == std::string::npos ? bytes.size() : newline + 1});
        start = lines.back().next;
    }
    return lines;
}

std::string Shown(const FieldPlace& place) { return place.file + ":" + std::to_string(place.line); }

Failure BadField(const FieldPlace& place, const std::string& what, const std::string& todo) {
    return Failure{0, Shown(place) + ": " + what + "; " + todo};
}

const char* kFixTheHost = "correct the door's set-up in the host, or the file";

class FieldReader {
public:
    explicit FieldReader(const DropFile& file) : file_(file), name_(file.path.string()) {}

    FieldPlace Place(int line) const { return {name_, line}; }

    HostResult<Figure<std::int64_t>> Integer(int line, const char* what, std::int64_t low, std::int64_t high) const {
        const std::string_view text = base::Trim(file_.Line(line));
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size())
            return BadField(Place(line), std::string(what) + " \"" + base::Cp437ToUtf8(text) + "\" is no whole number",
                            kFixTheHost);
        if (value < low || value > high)
            return BadField(Place(line),
                            std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                                " to " + std::to_string(high),
                            kFixTheHost);
        return Figure<std::int64_t>{value, Place(line)};
    }

    // A name in UTF-8, or in CP437 where it is not valid UTF-8; nullopt when blank.
    std::optional<Figure<std::string>> Name(int line) const { return NameOf(std::string(base::Trim(file_.Line(line))), line); }

    std::optional<Figure<std::string>> NameOf(const std::string& raw, int line) const {
        if (raw.empty()) return std::nullopt;
        return Figure<std::string>{base::IsValidUtf8(raw) ? raw : base::Cp437ToUtf8(raw), Place(line)};
    }

    // Seconds written as a decimal number such as 2225.78, as whole minutes.
    HostResult<Figure<std::int64_t>> MinutesOfSeconds(int line) const {
        const std::string text(base::Trim(file_.Line(line)));
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double seconds = -1;
        in >> seconds;
        if (text.empty() || !in || !in.eof() || !std::isfinite(seconds))
            return BadField(Place(line), std::string("the seconds left \"") + base::Cp437ToUtf8(text) + "\" are no number", kFixTheHost);
        const double minutes = std::floor(seconds / 60);
        if (minutes < 0 || minutes > static_cast<double>(kMaxMinutes))
            return BadField(Place(line), std::string("the seconds left ") + text + " are outside 0 to " + std::to_string(kMaxMinutes * 60),
                            kFixTheHost);
        return Figure<std::int64_t>{static_cast<std::int64_t>(minutes), Place(line)};
    }

private:
    const DropFile& file_;
    std::string name_;
};

// Sets `target` to the field's figure, or returns the field's failure.
#define TOLVANE_READ_FIELD(target, call)             \
    do {                                             \
        auto field = (call);                         \
        if (!field) return field.Error();            \
        (target) = std::move(*field);                \
    } while (false)

HostResult<DropFigures> DoorSysFigures(const DropFile& file) {
    const FieldReader read(file);
    DropFigures figures;
    TOLVANE_READ_FIELD(figures.node, read.Integer(4, "the node", 1, module_loader::kMaxNode));
    figures.realName = read.Name(10);
    TOLVANE_READ_FIELD(figures.level, read.Integer(15, "the security level", 0, kMaxLevel));
    TOLVANE_READ_FIELD(figures.minutesLeft, read.Integer(19, "the minutes left", 0, kMaxMinutes));
    TOLVANE_READ_FIELD(figures.numUploads, read.Integer(28, "the files uploaded", 0, kMaxCounter));
    TOLVANE_READ_FIELD(figures.numDownloads, read.Integer(29, "the files downloaded", 0, kMaxCounter));
    if (file.LongDoorSys()) {
        figures.alias = read.Name(36);
        // Read back and rewritten on a lowering: checked like the others.
        if (auto credits = read.Integer(42, "the time credits", 0, kMaxTimeCredits); !credits) return credits.Error();
        TOLVANE_READ_FIELD(figures.kbUploaded, read.Integer(48, "the Kbytes uploaded", 0, kMaxCounter));
        TOLVANE_READ_FIELD(figures.kbDownloaded, read.Integer(49, "the Kbytes downloaded", 0, kMaxCounter));
    }
    return figures;
}

HostResult<DropFigures> Door32SysFigures(const DropFile& file) {
    const FieldReader read(file);
    DropFigures figures;
    TOLVANE_READ_FIELD(figures.commType, read.Integer(1, "the comm type", 0, 2));
    if (figures.commType->value == 1)
        return BadField(read.Place(1), "comm type 1 (a serial port) is not served",
                        "set the door to a telnet socket (2) or local (0)");
    TOLVANE_READ_FIELD(figures.handle, read.Integer(2, "the comm handle", -1, std::numeric_limits<int>::max()));
    figures.realName = read.Name(6);
    figures.alias = read.Name(7);
    TOLVANE_READ_FIELD(figures.level, read.Integer(8, "the security level", 0, kMaxLevel));
    TOLVANE_READ_FIELD(figures.minutesLeft, read.Integer(9, "the minutes left", 0, kMaxMinutes));
    TOLVANE_READ_FIELD(figures.node, read.Integer(11, "the node", 1, module_loader::kMaxNode));
    return figures;
}

HostResult<DropFigures> ChainTxtFigures(const DropFile& file) {
    const FieldReader read(file);
    DropFigures figures;
    figures.alias = read.Name(2);
    figures.realName = read.Name(3);
    TOLVANE_READ_FIELD(figures.level, read.Integer(11, "the security level", 0, kMaxLevel));
    TOLVANE_READ_FIELD(figures.minutesLeft, read.MinutesOfSeconds(16));
    TOLVANE_READ_FIELD(figures.kbUploaded, read.Integer(26, "the Kbytes uploaded", 0, kMaxCounter));
    TOLVANE_READ_FIELD(figures.numUploads, read.Integer(27, "the files uploaded", 0, kMaxCounter));
    TOLVANE_READ_FIELD(figures.kbDownloaded, read.Integer(28, "the Kbytes downloaded", 0, kMaxCounter));
    TOLVANE_READ_FIELD(figures.numDownloads, read.Integer(29, "the files downloaded", 0, kMaxCounter));
    return figures;
}

HostResult<DropFigures> DorInfoFigures(const DropFile& file) {
    const FieldReader read(file);
    DropFigures figures;
    const std::string first(base::Trim(file.Line(7)));
    const std::string last(base::Trim(file.Line(8)));
    figures.realName = read.NameOf(last.empty() || last == "NLN" ? first : first + " " + last, 7);
    TOLVANE_READ_FIELD(figures.level, read.Integer(11, "the security level", 0, kMaxLevel));
    TOLVANE_READ_FIELD(figures.minutesLeft, read.Integer(12, "the minutes left", 0, kMaxMinutes));
    return figures;
}

#undef TOLVANE_READ_FIELD

// The least lines a file of the format has, and what its first line must be.
struct FormatShape {
    int lines;
    const char* firstLine;  // described, for the line that refuses it
};

FormatShape ShapeOf(DropFormat format) {
    switch (format) {
        case DropFormat::kDoorSys: return {kShortDoorSysLines, "a comm port such as COM1:"};
        case DropFormat::kDoor32Sys: return {11, "a comm type 0, 1 or 2"};
        case DropFormat::kChainTxt: return {29, "a record number"};
        case DropFormat::kDorInfo: return {12, "the BBS's name"};
    }
    return {0, ""};
}

bool FirstLineFits(DropFormat format, std::string_view line) {
    line = base::Trim(line);
    if (format == DropFormat::kDoorSys)
        return line.size() >= 5 && base::UpperAsciiText(line.substr(0, 3)) == "COM" && line.back() == ':';
    if (format == DropFormat::kDoor32Sys) return line.size() == 1 && line[0] >= '0' && line[0] <= '2';
    if (format == DropFormat::kChainTxt)
        return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
    return !line.empty();
}

HostStatus CheckShape(const DropFile& file) {
    const FormatShape shape = ShapeOf(file.format);
    const std::string name = file.path.string();
    const std::string format(FormatName(file.format));
    if (file.bytes.find('\0') != std::string::npos)
        return Failure{0, name + ": holds a NUL byte, which no " + format + " does; give the file the host wrote"};
    if (file.LineCount() < shape.lines)
        return Failure{0, name + ": " + std::to_string(file.LineCount()) + " lines, where a " + format + " has " +
                              std::to_string(shape.lines) + " or more; give the whole file the host wrote"};
    if (!FirstLineFits(file.format, file.Line(1)))
        return BadField({name, 1}, std::string("\"") + base::Cp437ToUtf8(base::Trim(file.Line(1))) + "\" is not " + shape.firstLine,
                        std::string("is this file a ") + format + "?");
    return Done{};
}

template <typename T>
void TakeMissing(std::optional<T>& into, const std::optional<T>& from) {
    if (!into && from) into = from;
}

void TakeMissingFigures(DropFigures& into, const DropFigures& from) {
    TakeMissing(into.realName, from.realName);
    TakeMissing(into.alias, from.alias);
    TakeMissing(into.level, from.level);
    TakeMissing(into.minutesLeft, from.minutesLeft);
    TakeMissing(into.node, from.node);
    TakeMissing(into.numUploads, from.numUploads);
    TakeMissing(into.numDownloads, from.numDownloads);
    TakeMissing(into.kbUploaded, from.kbUploaded);
    TakeMissing(into.kbDownloaded, from.kbDownloaded);
    TakeMissing(into.commType, from.commType);
    TakeMissing(into.handle, from.handle);
}

// Which file a figure is taken from first, of the formats in this order.
constexpr DropFormat kIdentityOrder[] = {DropFormat::kDoor32Sys, DropFormat::kDoorSys, DropFormat::kChainTxt,
                                         DropFormat::kDorInfo};
// DOOR32.SYS minutes are seconds on some hosts; DOOR.SYS has both.
constexpr DropFormat kFiguresOrder[] = {DropFormat::kDoorSys, DropFormat::kChainTxt, DropFormat::kDoor32Sys,
                                        DropFormat::kDorInfo};

std::int64_t Value(const std::optional<Figure<std::int64_t>>& figure) { return figure ? figure->value : 0; }

}  // namespace

std::string_view DropFile::Line(int number) const {
    if (number < 1 || number > LineCount()) return {};
    const DropLine& line = lines[static_cast<std::size_t>(number - 1)];
    return std::string_view(bytes).substr(line.start, line.length);
}

bool DropFile::LongDoorSys() const {
    if (format != DropFormat::kDoorSys || LineCount() < kLongDoorSysLines) return false;
    for (int number = kShortDoorSysLines + 1; number <= kLongDoorSysLines; ++number)
        if (!base::Trim(Line(number)).empty()) return true;
    return false;
}

std::optional<DropFormat> FormatNamed(const std::filesystem::path& path) {
    const std::string name = base::UpperAsciiText(path.filename().string());
    if (name == "DOOR.SYS") return DropFormat::kDoorSys;
    if (name == "DOOR32.SYS") return DropFormat::kDoor32Sys;
    if (name == "CHAIN.TXT") return DropFormat::kChainTxt;
    const std::string_view view(name);
    if (view.size() >= 12 && view.substr(0, 7) == "DORINFO" && view.substr(view.size() - 4) == ".DEF") {
        const std::string_view node = view.substr(7, view.size() - 11);
        if (!node.empty() && node.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos)
            return DropFormat::kDorInfo;
    }
    return std::nullopt;
}

std::string_view FormatName(DropFormat format) {
    switch (format) {
        case DropFormat::kDoorSys: return "DOOR.SYS";
        case DropFormat::kDoor32Sys: return "DOOR32.SYS";
        case DropFormat::kChainTxt: return "CHAIN.TXT";
        case DropFormat::kDorInfo: return "DORINFOn.DEF";
    }
    return "";
}

HostResult<DropFile> ReadDropFile(const std::filesystem::path& path) {
    const std::optional<DropFormat> format = FormatNamed(path);
    if (!format)
        return Failure{0, path.string() +
                              ": not a drop file this door reads by its name; give DOOR.SYS, DOOR32.SYS, CHAIN.TXT or "
                              "DORINFOn.DEF as the host wrote it"};
    HostResult<std::string> bytes = base::ReadRegularFile(path.string(), kMaxDropFileBytes);
    if (!bytes)
        return Failure{bytes.Error().systemError, path.string() + ": cannot be read (" + bytes.Error().reason +
                                               "); give the drop file the host wrote for this call"};
    DropFile file{path, *format, std::move(*bytes), {}};
    file.lines = SplitLines(file.bytes);
    if (HostStatus shape = CheckShape(file); !shape) return shape.Error();
    return file;
}

HostResult<DropFigures> FiguresOf(const DropFile& file) {
    switch (file.format) {
        case DropFormat::kDoorSys: return DoorSysFigures(file);
        case DropFormat::kDoor32Sys: return Door32SysFigures(file);
        case DropFormat::kChainTxt: return ChainTxtFigures(file);
        case DropFormat::kDorInfo: return DorInfoFigures(file);
    }
    return DropFigures{};
}

HostResult<DropFigures> MergedFigures(const std::vector<DropFile>& files) {
    std::vector<std::optional<DropFigures>> byFormat(4);
    for (const DropFile& file : files) {
        std::optional<DropFigures>& slot = byFormat[static_cast<std::size_t>(file.format)];
        if (slot)
            return Failure{0, file.path.string() + ": a second " + std::string(FormatName(file.format)) +
                                  "; give one file of each kind"};
        HostResult<DropFigures> figures = FiguresOf(file);
        if (!figures) return figures.Error();
        slot = std::move(*figures);
    }
    DropFigures merged;
    for (DropFormat format : kIdentityOrder)
        if (const auto& figures = byFormat[static_cast<std::size_t>(format)]) {
            TakeMissing(merged.realName, figures->realName);
            TakeMissing(merged.alias, figures->alias);
            TakeMissing(merged.level, figures->level);
            TakeMissing(merged.node, figures->node);
            TakeMissing(merged.commType, figures->commType);
            TakeMissing(merged.handle, figures->handle);
        }
    for (DropFormat format : kFiguresOrder)
        if (const auto& figures = byFormat[static_cast<std::size_t>(format)]) TakeMissingFigures(merged, *figures);
    return merged;
}

HostResult<Figure<std::string>> CallerName(const DropFigures& figures, NameChoice choice) {
    const auto& first = choice == NameChoice::kAlias ? figures.alias : figures.realName;
    const auto& second = choice == NameChoice::kAlias ? figures.realName : figures.alias;
    // A file with one name (DOOR.SYS' short form, DORINFOn.DEF) gives the
    // name the host knows the caller by, whichever it is.
    const auto& name = first ? first : second;
    if (!name) return Failure{0, "no drop file given names the caller; give the files the host wrote for this call"};
    const std::string cp437 = base::Utf8ToCp437(name->value);
    if (cp437.size() > module_loader::kMaxNameBytes)
        return BadField(name->place,
                        std::string("the name takes ") + std::to_string(cp437.size()) + " bytes, more than the " +
                            std::to_string(module_loader::kMaxNameBytes) + " of the user record",
                        "choose the other name with --name, or shorten it in the host");
    return *name;
}

HostResult<userbase::CallerRow> CallerRowOf(const DropFigures& figures, const Figure<std::string>& name,
                                       const std::optional<userbase::CallerRow>& stored, FiguresFrom from) {
    if (from == FiguresFrom::kStored && !stored)
        return Failure{0, "--figures stored: \"" + name.value +
                              "\" has no stored row to take the transfer figures from; run once with --figures "
                              "dropfile, or add the caller first"};
    const bool fromFiles = from == FiguresFrom::kDropFile;
    std::vector<std::string> missing;
    const auto figure = [&](const std::optional<Figure<std::int64_t>>& given, bool use, std::int64_t storedValue,
                            const char* what) -> std::int64_t {
        if (use && given) return given->value;
        if (stored) return storedValue;
        missing.push_back(what);
        return 0;
    };
    const module_loader::CallerValues none;
    const module_loader::CallerValues& old = stored ? stored->values : none;
    userbase::CallerRow row;
    row.name = stored ? stored->name : name.value;
    const std::int64_t level = figure(figures.level, true, old.securityLevel, "the security level");
    const std::int64_t minutes = figure(figures.minutesLeft, true, stored ? stored->minutesLeft : 0, "the minutes left");
    const std::int64_t numDownloads = figure(figures.numDownloads, fromFiles, old.numDownloads, "the files downloaded");
    const std::int64_t kbDownloaded = figure(figures.kbDownloaded, fromFiles, old.kbDownloaded, "the Kbytes downloaded");
    const std::int64_t numUploads = figure(figures.numUploads, fromFiles, old.numUploads, "the files uploaded");
    const std::int64_t kbUploaded = figure(figures.kbUploaded, fromFiles, old.kbUploaded, "the Kbytes uploaded");
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i)
            list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
        return Failure{0, "no drop file given carries " + list + ", and \"" + name.value +
                              "\" has no stored row to take them from; give DOOR.SYS in its 52-line form or "
                              "CHAIN.TXT as well"};
    }
    row.values.name = base::Utf8ToCp437(row.name);
    row.values.securityLevel = static_cast<std::uint16_t>(level);
    row.values.numDownloads = static_cast<std::uint32_t>(numDownloads);
    row.values.kbDownloaded = static_cast<std::uint32_t>(kbDownloaded);
    row.values.numUploads = static_cast<std::uint32_t>(numUploads);
    row.values.kbUploaded = static_cast<std::uint32_t>(kbUploaded);
    row.minutesLeft = static_cast<std::int16_t>(minutes);
    return row;
}

std::optional<std::string> ContradictionWarning(const DropFigures& figures, FiguresFrom from) {
    if (from == FiguresFrom::kStored || !figures.numUploads || !figures.numDownloads) return std::nullopt;
    if (Value(figures.numUploads) != 0 || Value(figures.numDownloads) != 0) return std::nullopt;
    if (Value(figures.kbUploaded) == 0 && Value(figures.kbDownloaded) == 0) return std::nullopt;
    return Shown(figures.numUploads->place) + ": no files uploaded or downloaded, but " +
           std::to_string(Value(figures.kbUploaded)) + " Kbytes up and " + std::to_string(Value(figures.kbDownloaded)) +
           " down: the host may write 0 files always; --figures stored takes the transfer figures from the stored row";
}

}  // namespace tolvane::host::door
