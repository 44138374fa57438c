// The drop files a BBS host writes for a door: read, checked and merged into
// the figures of one caller. Every failure is one line, "FILE:LINE: what;
// what to do", and a figure no file carries stays unset: it is never taken
// as 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::door {

enum class DropFormat { kDoorSys, kDoor32Sys, kChainTxt, kDorInfo };

// The most time credits (DOOR.SYS line 42, the minutes in the caller's bank)
// a file is read with, and so the most the write-back gives back.
inline constexpr std::int64_t kMaxTimeCredits = std::int64_t{32767} * 60;

// The BBS package that wrote the drop files, where it is known: each fills
// the lines the formats leave open in its own way.
enum class DropHost { kWwiv, kSynchronet, kEnigma };

enum class TimeUnit { kMinutes, kSeconds };

// One line of a drop file: where its text starts, how long it is without
// its line end, and where the next line starts.
struct DropLine {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t next = 0;
};

struct DropFile {
    std::filesystem::path path;
    DropFormat format = DropFormat::kDoorSys;
    std::string bytes;
    std::vector<DropLine> lines;
    // Where the file lay when it was read: a host writes its drop files in
    // place, in a folder of its own.
    bool symbolicLink = false;
    bool folderOpenToAll = false;  // a folder anyone may write in

    // Line `number` (from 1) without its line end; empty past the last.
    std::string_view Line(int number) const;
    int LineCount() const { return static_cast<int>(lines.size()); }
    // DOOR.SYS in its 52-line form: some hosts write the 31 lines and 21
    // blank ones, which is the short form.
    bool LongDoorSys() const;
};

// The format a file's name says, or nullopt for a name no host gives.
std::optional<DropFormat> FormatNamed(const std::filesystem::path& path);
std::string_view FormatName(DropFormat format);

// Where a figure was read: for the lines that name a bad one.
struct FieldPlace {
    std::string file;
    int line = 0;
};

template <typename T>
struct Figure {
    T value{};
    FieldPlace place;
};

struct DropFigures {
    std::optional<Figure<std::string>> realName;  // UTF-8
    std::optional<Figure<std::string>> alias;     // UTF-8
    std::optional<Figure<std::int64_t>> level;
    std::optional<Figure<std::int64_t>> minutesLeft;
    std::optional<Figure<std::int64_t>> node;
    std::optional<Figure<std::int64_t>> numUploads;
    std::optional<Figure<std::int64_t>> numDownloads;
    std::optional<Figure<std::int64_t>> kbUploaded;
    std::optional<Figure<std::int64_t>> kbDownloaded;
    std::optional<Figure<std::int64_t>> commType;  // DOOR32.SYS: 0 local, 1 serial, 2 telnet
    std::optional<Figure<std::int64_t>> handle;
    // DOOR32.SYS line 9 from a host not known: minutes by the format, but
    // one host writes seconds there. Taken only where no file gives the
    // minutes in a known unit, and then only up to a day's worth.
    std::optional<Figure<std::int64_t>> presumedMinutes;
};

// The most minutes left a call can have: a day's.
inline constexpr std::int64_t kMaxCallMinutes = 24 * 60;

// The unit of DOOR32.SYS line 9 as the host that wrote `door32` writes it:
// `host` where it is given, else the host that line 4 names; nullopt when
// neither is known.
std::optional<TimeUnit> Door32TimeUnit(const DropFile& door32, std::optional<DropHost> host);

// The node a DORINFOn.DEF's name gives (DORINFO1.DEF to DORINFO9.DEF for
// nodes 1 to 9, DORINFO0.DEF for 10, DORINFOa.DEF for 11 and on), or nullopt
// for a name that gives none, and for WWIV, which names it DORINFO1.DEF on
// every node.
std::optional<std::int64_t> NodeNamedBy(const std::filesystem::path& dorInfo, std::optional<DropHost> host);

// Reads the file and checks that its content is the format its name says.
HostResult<DropFile> ReadDropFile(const std::filesystem::path& path);

// Every figure of one file, each range-checked; `host`, where known, says
// how it fills the lines the formats leave open.
HostResult<DropFigures> FiguresOf(const DropFile& file, std::optional<DropHost> host = std::nullopt);

// The figures of several files, each from the file that carries it best:
// the connection, the name and the level from DOOR32.SYS first, the minutes
// and the transfer figures from DOOR.SYS first. Fails for two files of one
// format, for files of different callers or nodes, and for minutes left
// that two files give differently or that only a file of unsure unit gives,
// beyond what a call can have.
HostResult<DropFigures> MergedFigures(const std::vector<DropFile>& files, std::optional<DropHost> host = std::nullopt);

// The warnings for a drop file lying where a host would not write it: a
// symbolic link, or a folder anyone may write in.
std::vector<std::string> PlacementWarnings(const DropFile& file);

enum class NameChoice { kAlias, kReal };
enum class FiguresFrom { kDropFile, kStored };

// The caller's name as the host knows it, by `choice`, or the line that
// says no file gives one.
HostResult<Figure<std::string>> CallerName(const DropFigures& figures, NameChoice choice);

// The caller's row from the drop files' figures; a figure they lack comes
// from `stored`. With FiguresFrom::kStored the transfer figures all come from
// `stored`. Fails naming what is missing when there is no stored row to take
// it from.
HostResult<userbase::CallerRow> CallerRowOf(const DropFigures& figures, const Figure<std::string>& name,
                                       const std::optional<userbase::CallerRow>& stored, FiguresFrom from);

// The caller's key in the BBS package's own user base, its user number or
// id: DOOR.SYS line 26, CHAIN.TXT line 1 or DOOR32.SYS line 5, 1 or more.
// Fails naming both lines where two files disagree, and where no file given
// carries one.
HostResult<Figure<std::int64_t>> HostKeyOf(const std::vector<DropFile>& files);

// The warning for figures that contradict each other (no files up or down
// but Kbytes above 0, as one host writes them), or nullopt.
std::optional<std::string> ContradictionWarning(const DropFigures& figures, FiguresFrom from);

}  // namespace tolvane::host::door
