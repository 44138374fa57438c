/*
 * Reads the files a BBS host leaves for a door and turns them into one row for the caller.
 * ReadDropFile takes the format from the file's name, cuts the bytes into lines and checks the
 * shape; a reader for each format then takes figures from fixed lines, each kept with its place
 * for later refusals. MergedFigures refuses files that disagree on caller, node or minutes, then
 * merges the rest by two orders of precedence. CallerName and CallerRowOf choose the name and
 * complete the figures from a stored row. Refusals are returned as failures, with what to do about
 * them.
 */
#include "host/door/drop_files.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "host/base/ascii_text.h"
#include "host/base/cp437.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/module_loader/lent_records.h"

namespace tolvane::host::door {
namespace {

// These bounds match the fields CallerRowOf narrows the figures to: unsigned 32 bits, unsigned 16
// bits, and signed 16 bits for the minutes, which therefore end at 32767.
constexpr std::int64_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxLevel = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int16_t>::max();

// Far more than any host writes, so that a wrong file is not read whole.
constexpr std::uint64_t kMaxDropFileBytes = 64 * 1024;

constexpr int kShortDoorSysLines = 31;
constexpr int kLongDoorSysLines = 52;

// How far apart two files' minutes left may be and still agree: a host
// writes each file a moment apart and rounds each its own way (WWIV's
// DOOR.SYS says a minute less than the seconds of its CHAIN.TXT).
constexpr std::int64_t kMinutesSlack = 5;

// The most characters of a value a refusal quotes: a file that is no drop
// file (reached through a link, say) must not be shown.
constexpr std::size_t kQuotedCharacters = 12;

// Holds the lines as offsets and leaves the bytes whole. A length leaves out the newline and one
// CR before it, and a last line without a newline counts too. The four bytes A, CR, LF, B give {0,
// 1, 3} and {3, 1, 4}: start, length and where the next line starts. An empty text gives no lines.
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

// A place of line 0 is the file's name.
std::string Shown(const FieldPlace& place) {
    return place.line == 0 ? place.file + " (its name)" : place.file + ":" + std::to_string(place.line);
}

// A line's text as a refusal quotes it: its start, in UTF-8 (CP437 where it
// is none), escaped where the line is written.
std::string Quoted(std::string_view raw) {
    const std::string text = base::IsValidUtf8(raw) ? std::string(raw) : base::Cp437ToUtf8(raw);
    return fmt::format("\"{}\"", base::Abbreviate(text, kQuotedCharacters));
}

// The 0 stands where a failed read puts its system error: here the content is refused, and no
// system call has failed.
Failure BadField(const FieldPlace& place, const std::string& what, const std::string& todo) {
    return Failure{0, Shown(place) + ": " + what + "; " + todo};
}

const char* kFixTheHost = "correct the door's set-up in the host, or the file";

// Reads fields of one file by line number, counted from 1. It keeps a reference to the file, which
// must outlive the reader. A line past the end reads as empty text, which the number readers
// refuse and the name readers turn into nullopt.
class FieldReader {
public:
    explicit FieldReader(const DropFile& file) : file_(file), name_(file.path.string()) {}

    FieldPlace Place(int line) const { return {name_, line}; }

    // The number must fill the whole trimmed line: from_chars has to stop at the end of the text,
    // so 12x, 3.5 and +7 are refused, as is a number too large for 64 bits. The range comes second
    // and includes both its ends.
    HostResult<Figure<std::int64_t>> Integer(int line, const char* what, std::int64_t low, std::int64_t high) const {
        const std::string_view text = base::Trim(file_.Line(line));
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size())
            return BadField(Place(line), std::string(what) + " " + Quoted(text) + " is no whole number", kFixTheHost);
        if (value < low || value > high)
            return BadField(Place(line),
                            std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                                " to " + std::to_string(high),
                            kFixTheHost);
        return Figure<std::int64_t>{value, Place(line)};
    }

    // A name in UTF-8, or in CP437 where it is not valid UTF-8; nullopt when blank.
    std::optional<Figure<std::string>> Name(int line) const { return NameOf(std::string(base::Trim(file_.Line(line))), line); }

    // The line serves only as the place to show, so a name put together from two lines can be
    // passed in as well. Bytes that form valid UTF-8 are kept as they are, even if the host meant
    // CP437.
    std::optional<Figure<std::string>> NameOf(const std::string& raw, int line) const {
        if (raw.empty()) return std::nullopt;
        return Figure<std::string>{base::IsValidUtf8(raw) ? raw : base::Cp437ToUtf8(raw), Place(line)};
    }

    // Seconds written as a decimal number such as 2225.78, as whole minutes.
    HostResult<Figure<std::int64_t>> MinutesOfSeconds(int line) const {
        const std::string text(base::Trim(file_.Line(line)));
        std::istringstream in(text);
        // The classic locale makes the point the decimal sign, whatever locale the process has
        // set.
        in.imbue(std::locale::classic());
        double seconds = -1;
        in >> seconds;
        // Reading must have reached the end of the text, or something stood after the number:
        // 2225.78 passes, 2225.78x does not.
        if (text.empty() || !in || !in.eof() || !std::isfinite(seconds))
            return BadField(Place(line), "the seconds left " + Quoted(text) + " are no number", kFixTheHost);
        // Rounds down, so 2225.78 seconds give 37 minutes. For a small negative such as -5 the
        // floor is -1, which the range test refuses; cutting towards zero would have let it
        // through as 0.
        const double minutes = std::floor(seconds / 60);
        if (minutes < 0 || minutes > static_cast<double>(kMaxMinutes))
            return BadField(Place(line), "the seconds left " + Quoted(text) + " are outside 0 to " + std::to_string(kMaxMinutes * 60),
                            kFixTheHost);
        return Figure<std::int64_t>{static_cast<std::int64_t>(minutes), Place(line)};
    }

    // Whole seconds, as whole minutes.
    HostResult<Figure<std::int64_t>> MinutesOfWholeSeconds(int line) const {
        // The bound is in seconds, 32767 * 60 = 1966020, so that the quotient stays within
        // kMaxMinutes. The division drops a part of a minute: 119 seconds give 1.
        auto seconds = Integer(line, "the seconds left", 0, kMaxMinutes * 60);
        if (!seconds) return seconds.Error();
        return Figure<std::int64_t>{seconds->value / 60, seconds->place};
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

// The short form leaves the alias and the Kbytes unset, so that another file or the stored row can
// supply them. Node, level, minutes and file counts stand on the same lines in both forms.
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

HostResult<DropFigures> Door32SysFigures(const DropFile& file, std::optional<DropHost> host) {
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
    // The reading macro expands to one do-while statement, which is why it can stand without
    // braces in the branches below.
    const std::optional<TimeUnit> unit = Door32TimeUnit(file, host);
    if (unit == TimeUnit::kSeconds)
        TOLVANE_READ_FIELD(figures.minutesLeft, read.MinutesOfWholeSeconds(9));
    else if (unit == TimeUnit::kMinutes)
        TOLVANE_READ_FIELD(figures.minutesLeft, read.Integer(9, "the minutes left", 0, kMaxMinutes));
    else  // as wide as seconds may be, since seconds it may be
        TOLVANE_READ_FIELD(figures.presumedMinutes, read.Integer(9, "the minutes left", 0, kMaxMinutes * 60));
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

HostResult<DropFigures> DorInfoFigures(const DropFile& file, std::optional<DropHost> host) {
    const FieldReader read(file);
    DropFigures figures;
    const std::string first(base::Trim(file.Line(7)));
    const std::string last(base::Trim(file.Line(8)));
    // ENiGMA writes a one-word name as both first and last name.
    const bool oneWord = last.empty() || last == "NLN" || base::EqualWithoutAsciiCase(first, last);
    figures.realName = read.NameOf(oneWord ? first : first + " " + last, 7);
    // Place 0 marks a node read from the file's name, and by that mark CheckOneNode passes over
    // it.
    if (const std::optional<std::int64_t> node = NodeNamedBy(file.path, host))
        figures.node = Figure<std::int64_t>{*node, read.Place(0)};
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

// Tells a misnamed file before its fields are read. For a DOOR.SYS, COM1:, com12 and COM0 fit,
// while COM alone and COM1234 do not, since one to three digits must follow. A DORINFOn.DEF starts
// with free text, so it only has to be not blank.
bool FirstLineFits(DropFormat format, std::string_view line) {
    line = base::Trim(line);
    if (format == DropFormat::kDoorSys) {
        // COMn: as the format describes it, COMn as WWIV writes it; COM0 is local.
        if (!line.empty() && line.back() == ':') line.remove_suffix(1);
        // substr throws when it starts past the end of the text, so a line of three characters or
        // fewer gets an empty port, which is refused below.
        const std::string_view port = line.size() > 3 ? line.substr(3) : std::string_view{};
        return base::UpperAsciiText(line.substr(0, 3)) == "COM" && !port.empty() && port.size() <= 3 &&
               port.find_first_not_of("0123456789") == std::string_view::npos;
    }
    if (format == DropFormat::kDoor32Sys) return line.size() == 1 && line[0] >= '0' && line[0] <= '2';
    if (format == DropFormat::kChainTxt)
        return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
    return !line.empty();
}

// NUL bytes and the count of lines are tested before the first line, so a binary or cut-off file
// is refused as what it is and not for an odd first line.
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
        return BadField({name, 1}, Quoted(base::Trim(file.Line(1))) + " is not " + shape.firstLine,
                        std::string("is this file a ") + format + "?");
    return Done{};
}

// Fills an empty slot and leaves a full one alone, so the first source to give a value wins and
// the order of the calls is the order of precedence.
template <typename T>
void TakeMissing(std::optional<T>& into, const std::optional<T>& from) {
    if (!into && from) into = from;
}

// Carries over neither known nor presumed minutes: MinutesLeftOf settles those from all the files
// together, and a plain copy would go round its checks.
void TakeMissingFigures(DropFigures& into, const DropFigures& from) {
    TakeMissing(into.realName, from.realName);
    TakeMissing(into.alias, from.alias);
    TakeMissing(into.level, from.level);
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
constexpr DropFormat kFiguresOrder[] = {DropFormat::kDoorSys, DropFormat::kChainTxt, DropFormat::kDorInfo,
                                        DropFormat::kDoor32Sys};

// An absent figure counts as 0 here, so code that must tell absent from zero has to test the
// optional first.
std::int64_t Value(const std::optional<Figure<std::int64_t>>& figure) { return figure ? figure->value : 0; }

// The names a file gives the caller by.
std::vector<Figure<std::string>> NamesOf(const DropFigures& figures) {
    std::vector<Figure<std::string>> names;
    if (figures.alias) names.push_back(*figures.alias);
    if (figures.realName) names.push_back(*figures.realName);
    return names;
}

// Whether two files name one caller: one name in common, letters compared
// without case, since some hosts write a name in capitals in one file only.
bool NameOneCaller(const std::vector<Figure<std::string>>& a, const std::vector<Figure<std::string>>& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (base::EqualWithoutAsciiCase(x.value, y.value)) return true;
    return false;
}

const char* kOneCall = "give the drop files the host wrote for this one call";

// Drop files of different calls, such as a stale one beside this call's,
// would lower one caller on another's figures.
HostStatus CheckOneCaller(const std::vector<const DropFigures*>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            const auto a = NamesOf(*files[i]), b = NamesOf(*files[j]);
            // A file that names nobody cannot disagree and is passed over. Files naming {Sam, Sam
            // Sample} and {SAM SAMPLE} agree by the second name; {Sam} and {Pat} do not.
            if (a.empty() || b.empty() || NameOneCaller(a, b)) continue;
            return BadField(a.front().place,
                            "the caller " + Quoted(a.front().value) + " is not " + Shown(b.front().place) + "'s " +
                                Quoted(b.front().value),
                            kOneCall);
        }
    return Done{};
}

// A node in a file's lines, not in its name: WWIV names DORINFO1.DEF alike
// on every node.
HostStatus CheckOneNode(const std::vector<const DropFigures*>& files) {
    // The first node found in a file's lines is the measure for the later ones; the pointer leads
    // into the caller's figures, which stay put during the loop.
    const Figure<std::int64_t>* first = nullptr;
    for (const DropFigures* figures : files) {
        if (!figures->node || figures->node->place.line == 0) continue;
        if (!first) first = &*figures->node;
        else if (figures->node->value != first->value)
            return BadField(figures->node->place,
                            "the node " + std::to_string(figures->node->value) + " is not " + Shown(first->place) +
                                "'s " + std::to_string(first->value),
                            kOneCall);
    }
    return Done{};
}

// The minutes left of the first of the files `inOrder` that gives them in
// a known unit, refused when another disagrees; else the presumed minutes
// of a DOOR32.SYS, up to a day's.
HostResult<std::optional<Figure<std::int64_t>>> MinutesLeftOf(const std::vector<const DropFigures*>& inOrder) {
    // The first known figure is kept and the later ones are compared with it: 37 beside 42 passes
    // and gives 37, while 37 beside 43 is refused, being more than kMinutesSlack apart.
    std::optional<Figure<std::int64_t>> taken;
    std::optional<Figure<std::int64_t>> presumed;
    for (const DropFigures* figures : inOrder) {
        // A presumed figure is set aside and compared with nothing, as its unit is open: 1800 may
        // be 30 minutes written as seconds.
        if (figures->presumedMinutes && !presumed) presumed = figures->presumedMinutes;
        if (!figures->minutesLeft) continue;
        const Figure<std::int64_t>& minutes = *figures->minutesLeft;
        if (!taken) {
            taken = minutes;
        } else if (std::abs(minutes.value - taken->value) > kMinutesSlack) {
            return BadField(taken->place,
                            "the minutes left " + std::to_string(taken->value) + " disagree with " +
                                Shown(minutes.place) + "'s " + std::to_string(minutes.value),
                            kOneCall);
        }
    }
    // Known minutes win over presumed ones wherever they stand in the order. With neither, the
    // empty optional goes back as a success, and CallerRowOf then turns to the stored row.
    if (taken || !presumed) return taken;
    if (presumed->value > kMaxCallMinutes)
        return BadField(presumed->place,
                        "the minutes left " + std::to_string(presumed->value) + " are more than a call can have (" +
                            std::to_string(kMaxCallMinutes) + ", a day's): the host may write seconds there",
                        "give its DOOR.SYS, CHAIN.TXT or DORINFOn.DEF as well");
    return presumed;
}

}  // namespace

std::optional<TimeUnit> Door32TimeUnit(const DropFile& door32, std::optional<DropHost> host) {
    if (!host) {
        const std::string_view software = base::Trim(door32.Line(4));
        if (software.substr(0, 5) == "WWIV ") host = DropHost::kWwiv;
        else if (software.substr(0, 11) == "Synchronet ") host = DropHost::kSynchronet;
    }
    if (!host) return std::nullopt;
    switch (*host) {
        case DropHost::kWwiv: return TimeUnit::kSeconds;
        case DropHost::kSynchronet: return TimeUnit::kMinutes;
        case DropHost::kEnigma: return std::nullopt;  // 546 whatever the caller has
    }
    return std::nullopt;
}

// Takes the node from the one character before .DEF: DORINFO1.DEF gives 1, DORINFO9.DEF 9,
// DORINFO0.DEF 10, DORINFOA.DEF 11 and DORINFOZ.DEF 36. DORINFO12.DEF is a valid name to
// FormatNamed but gives no node here.
std::optional<std::int64_t> NodeNamedBy(const std::filesystem::path& dorInfo, std::optional<DropHost> host) {
    if (host == DropHost::kWwiv || FormatNamed(dorInfo) != DropFormat::kDorInfo) return std::nullopt;
    const std::string name = base::UpperAsciiText(dorInfo.filename().string());
    if (name.size() != std::string_view("DORINFOn.DEF").size()) return std::nullopt;
    const char mark = name[7];
    if (mark == '0') return 10;
    if (mark >= '1' && mark <= '9') return mark - '0';
    // FormatNamed has let only digits and letters through and the name is in capitals, so mark is
    // A to Z by now and the difference runs from 0 to 25.
    return std::int64_t{11} + (mark - 'A');
}

// A number out of range gives an empty view and no error. The view leads into bytes, so it holds
// only while this file lives and bytes is unchanged; the stored offsets stay right when the file
// is moved.
std::string_view DropFile::Line(int number) const {
    if (number < 1 || number > LineCount()) return {};
    const DropLine& line = lines[static_cast<std::size_t>(number - 1)];
    return std::string_view(bytes).substr(line.start, line.length);
}

// The count of lines alone does not decide: some line from 32 to 52 must hold text. A short file
// padded with blank lines is thus read as short, and its blank Kbyte lines are not refused as bad
// numbers.
bool DropFile::LongDoorSys() const {
    if (format != DropFormat::kDoorSys || LineCount() < kLongDoorSysLines) return false;
    for (int number = kShortDoorSysLines + 1; number <= kLongDoorSysLines; ++number)
        if (!base::Trim(Line(number)).empty()) return true;
    return false;
}

// Goes by the file name alone, in capitals or not, and opens nothing, so a path that does not
// exist gets a format too.
std::optional<DropFormat> FormatNamed(const std::filesystem::path& path) {
    const std::string name = base::UpperAsciiText(path.filename().string());
    if (name == "DOOR.SYS") return DropFormat::kDoorSys;
    if (name == "DOOR32.SYS") return DropFormat::kDoor32Sys;
    if (name == "CHAIN.TXT") return DropFormat::kChainTxt;
    const std::string_view view(name);
    // The shortest name has 7 + 1 + 4 = 12 characters, so DORINFO.DEF is refused. One or more
    // digits or letters may stand between the two fixed parts.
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

// The name is tested first, so a path of another name is refused unopened. A file that comes back
// has passed CheckShape, which the figure readers build on, but its fields are not read yet.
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
    struct stat status {};
    // lstat looks at the path itself, where stat would follow a link and tell of the file behind
    // it. This flag and the next do not stop the read; PlacementWarnings reports them.
    file.symbolicLink = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    // A bare file name has an empty parent path, which stat cannot look up, so the current folder
    // is put in its place.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    file.folderOpenToAll = ::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) != 0;
    if (HostStatus shape = CheckShape(file); !shape) return shape.Error();
    return file;
}

// The host matters to two formats: it settles the unit of a DOOR32.SYS' minutes and whether the
// name of a DORINFOn.DEF tells the node.
HostResult<DropFigures> FiguresOf(const DropFile& file, std::optional<DropHost> host) {
    switch (file.format) {
        case DropFormat::kDoorSys: return DoorSysFigures(file);
        case DropFormat::kDoor32Sys: return Door32SysFigures(file, host);
        case DropFormat::kChainTxt: return ChainTxtFigures(file);
        case DropFormat::kDorInfo: return DorInfoFigures(file, host);
    }
    return DropFigures{};
}

HostResult<DropFigures> MergedFigures(const std::vector<DropFile>& files, std::optional<DropHost> host) {
    // One slot for each format, found by the enum's number, so the numbers must run from 0 to 3
    // and a new format needs a larger count. The slots make the order in which the files are given
    // irrelevant to the result.
    std::vector<std::optional<DropFigures>> byFormat(4);
    for (const DropFile& file : files) {
        std::optional<DropFigures>& slot = byFormat[static_cast<std::size_t>(file.format)];
        if (slot)
            return Failure{0, file.path.string() + ": a second " + std::string(FormatName(file.format)) +
                                  "; give one file of each kind"};
        HostResult<DropFigures> figures = FiguresOf(file, host);
        if (!figures) return figures.Error();
        slot = std::move(*figures);
    }
    // The pointers lead into byFormat, which must not change while they are in use.
    std::vector<const DropFigures*> inFiguresOrder;
    for (DropFormat format : kFiguresOrder)
        if (const auto& figures = byFormat[static_cast<std::size_t>(format)]) inFiguresOrder.push_back(&*figures);
    if (HostStatus one = CheckOneCaller(inFiguresOrder); !one) return one.Error();
    if (HostStatus one = CheckOneNode(inFiguresOrder); !one) return one.Error();
    HostResult<std::optional<Figure<std::int64_t>>> minutes = MinutesLeftOf(inFiguresOrder);
    if (!minutes) return minutes.Error();

    DropFigures merged;
    merged.minutesLeft = *minutes;
    // The first pass gives DOOR32.SYS the first say on names, level, node and connection; with
    // level 50 there and 60 in DOOR.SYS, 50 is taken. The second adds the transfer figures, where
    // DOOR.SYS leads, and finds the rest already set wherever some file had it.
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
    // The length is measured in CP437, the form the record takes: an accented letter of two bytes
    // in UTF-8 can be one byte there. The name returned is still the UTF-8 one.
    const std::string cp437 = base::Utf8ToCp437(name->value);
    if (cp437.size() > module_loader::kMaxNameBytes)
        return BadField(name->place,
                        std::string("the name takes ") + std::to_string(cp437.size()) + " bytes, more than the " +
                            std::to_string(module_loader::kMaxNameBytes) + " of the user record",
                        "choose the other name with --name, or shorten it in the host");
    return *name;
}

// Settles each figure by one rule: the drop files' value where it may be used, else the stored
// one, else it is noted as missing. The choice in from governs the four transfer figures; level
// and minutes come from the files either way. So with --figures stored, 12 uploads in the file and
// 9 in the row give 9, while the file's level still replaces the stored one.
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
        // This 0 does not reach a row: a list that is not empty ends in the refusal below, after
        // all six figures have been asked for, so that one message names all that are missing.
        return 0;
    };
    const module_loader::CallerValues none;
    // Both arms are const objects of one type, so old refers to one of them without a copy, and
    // none has to live as long as old does.
    const module_loader::CallerValues& old = stored ? stored->values : none;
    userbase::CallerRow row;
    // A stored row keeps its own spelling, so a drop file that writes the name in capitals does
    // not rename the caller.
    row.name = stored ? stored->name : name.value;
    const std::int64_t level = figure(figures.level, true, old.securityLevel, "the security level");
    const std::int64_t minutes = figure(figures.minutesLeft, true, stored ? stored->minutesLeft : 0, "the minutes left");
    const std::int64_t numDownloads = figure(figures.numDownloads, fromFiles, old.numDownloads, "the files downloaded");
    const std::int64_t kbDownloaded = figure(figures.kbDownloaded, fromFiles, old.kbDownloaded, "the Kbytes downloaded");
    const std::int64_t numUploads = figure(figures.numUploads, fromFiles, old.numUploads, "the files uploaded");
    const std::int64_t kbUploaded = figure(figures.kbUploaded, fromFiles, old.kbUploaded, "the Kbytes uploaded");
    if (!missing.empty()) {
        std::string list;
        // Joins the names as in a sentence: two give "a and b", three give "a, b and c".
        for (std::size_t i = 0; i < missing.size(); ++i)
            list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
        return Failure{0, "no drop file given carries " + list + ", and \"" + name.value +
                              "\" has no stored row to take them from; give DOOR.SYS in its 52-line form or "
                              "CHAIN.TXT as well"};
    }
    row.values.name = base::Utf8ToCp437(row.name);
    // The casts rely on the ranges checked when the fields were read; a figure read with a wider
    // range would be cut here without a word.
    row.values.securityLevel = static_cast<std::uint16_t>(level);
    row.values.numDownloads = static_cast<std::uint32_t>(numDownloads);
    row.values.kbDownloaded = static_cast<std::uint32_t>(kbDownloaded);
    row.values.numUploads = static_cast<std::uint32_t>(numUploads);
    row.values.kbUploaded = static_cast<std::uint32_t>(kbUploaded);
    row.minutesLeft = static_cast<std::int16_t>(minutes);
    return row;
}

std::vector<std::string> PlacementWarnings(const DropFile& file) {
    std::vector<std::string> warnings;
    const std::string name = file.path.string();
    if (file.symbolicLink)
        warnings.push_back(name + " is a symbolic link: the door read the file it leads to, which the host may not "
                                  "have written; give the drop file where the host writes it");
    if (file.folderOpenToAll)
        warnings.push_back(name + " is in a folder anyone may write in: another user may have put it there; have the "
                                  "host write its drop files in a folder of its own");
    return warnings;
}

HostResult<Figure<std::int64_t>> HostKeyOf(const std::vector<DropFile>& files) {
    constexpr std::int64_t kMaxKey = std::numeric_limits<std::int32_t>::max();
    std::optional<Figure<std::int64_t>> key;
    for (const DropFile& file : files) {
        const int line = file.format == DropFormat::kDoorSys     ? 26
                         : file.format == DropFormat::kChainTxt  ? 1
                         : file.format == DropFormat::kDoor32Sys ? 5
                                                                 : 0;
        if (line == 0) continue;
        HostResult<Figure<std::int64_t>> read = FieldReader(file).Integer(line, "the user number", 1, kMaxKey);
        if (!read) return read.Error();
        if (key && key->value != read->value)
            return BadField(read->place,
                            "the user number " + std::to_string(read->value) + " is not " + Shown(key->place) +
                                "'s " + std::to_string(key->value),
                            "give the drop files the host wrote for this one call");
        if (!key) key = *read;
    }
    if (!key)
        return Failure{0, "no drop file given carries the caller's user number, by which the host's user base knows "
                          "the caller; give DOOR.SYS, CHAIN.TXT or DOOR32.SYS as the host wrote it"};
    return *key;
}

std::optional<std::string> ContradictionWarning(const DropFigures& figures, FiguresFrom from) {
    // The counts must be present before Value is used, since it makes 0 of an absent figure. With
    // stored figures there is nothing to warn of, as the file's transfer figures are not taken.
    if (from == FiguresFrom::kStored || !figures.numUploads || !figures.numDownloads) return std::nullopt;
    if (Value(figures.numUploads) != 0 || Value(figures.numDownloads) != 0) return std::nullopt;
    // No files with 0 Kbytes is a new caller and passes; no files with 500 Kbytes up gets the
    // warning.
    if (Value(figures.kbUploaded) == 0 && Value(figures.kbDownloaded) == 0) return std::nullopt;
    return Shown(figures.numUploads->place) + ": no files uploaded or downloaded, but " +
           std::to_string(Value(figures.kbUploaded)) + " Kbytes up and " + std::to_string(Value(figures.kbDownloaded)) +
           " down: the host may write 0 files always; --figures stored takes the transfer figures from the stored row";
}

}  // namespace tolvane::host::door
