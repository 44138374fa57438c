#include "host/bbsdir/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "host/base/regular_files.h"
#include "host/base/shown_text.h"

namespace tolvane::host::bbsdir {
namespace fs = std::filesystem;

namespace {

// The folders the module and the host read and write in during a run.
std::vector<fs::path> RunFolders(const BbsLayout& layout) {
    return {layout.PexDir(), layout.SystemDir(), layout.MsgTmpDir(), layout.LogsDir()};
}

// The files whose loss or change would damage the BBS directory; compared
// by identity as well, so that a hard link or another name of one is caught.
std::vector<fs::path> ProtectedFiles(const BbsLayout& layout, std::uint16_t node) {
    const std::string db = layout.Database().string();
    return {layout.Database(),
            db + "-journal",
            db + "-wal",
            db + "-shm",
            layout.IniFile(),
            layout.RaiseTemplate(),
            layout.LowerTemplate(),
            layout.SystemDir() / ("USERDOES." + std::to_string(node)),
            layout.LogFile()};
}

fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : resolved;
}

// Where a write to `path` lands: every link followed, a dangling one too,
// since opening it would create the file it names.
fs::path WhereItLands(const fs::path& path) {
    constexpr int kMostLinks = 40;  // as the system's own limit
    fs::path lands = fs::absolute(path).lexically_normal();
    for (int links = 0; links < kMostLinks && lands.has_filename(); ++links) {
        const fs::path folder = Resolved(lands.parent_path());
        lands = folder / lands.filename();
        std::error_code error;
        if (!fs::is_symlink(lands, error)) break;
        const fs::path link = fs::read_symlink(lands, error);
        if (error) break;
        lands = (link.is_absolute() ? link : folder / link).lexically_normal();
    }
    return lands;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool SameFile(const struct stat& a, const fs::path& other) {
    struct stat status {};
    return ::stat(other.c_str(), &status) == 0 && status.st_dev == a.st_dev && status.st_ino == a.st_ino;
}

Failure Refusal(std::string_view what, const std::string& target, const std::string& reason) {
    return {0, std::string(what) + " " + base::ShownName(target) + ": " + reason};
}

}  // namespace

HostStatus CheckOutputTarget(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                             std::string_view what) {
    if (target.empty()) return Refusal(what, target, "no file named");
    const fs::path resolved = WhereItLands(target);
    for (const fs::path& file : ProtectedFiles(layout, node))
        if (resolved == Resolved(file)) return Refusal(what, target, "that is a file of the BBS directory");
    for (const fs::path& folder : RunFolders(layout))
        if (IsInside(resolved, Resolved(folder)) || resolved == Resolved(folder))
            return Refusal(what, target,
                           "that is in " + base::ShownName(folder.string()) + ", which runs read and write");
    const fs::path root = Resolved(layout.root);
    if (IsInside(resolved, root) || resolved == root)
        return Refusal(what, target, "that is in the BBS directory " + base::ShownName(layout.root.string()));

    struct stat status {};
    // The system's own following of the name catches what the walk above
    // cannot: a link to a descriptor (/dev/stdout, /proc/self/fd/N) leads to
    // a pipe or a terminal that has no name to land on, and a file renamed
    // over the name would replace the link.
    if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return Refusal(what, target, "not a regular file");
    if (::stat(resolved.c_str(), &status) != 0) {
        if (errno == ENOENT) return Done{};
        return Refusal(what, target, std::error_code(errno, std::generic_category()).message());
    }
    if (!S_ISREG(status.st_mode)) return Refusal(what, target, "not a regular file");
    for (const fs::path& file : ProtectedFiles(layout, node))
        if (SameFile(status, file)) return Refusal(what, target, "that is " + base::ShownName(file.string()));
    return Done{};
}

HostResult<int> CreateOutputFile(const std::string& target, const BbsLayout& layout, std::uint16_t node) {
    const fs::path lands = WhereItLands(target);
    const int folder = ::open(lands.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return base::FileFailure(errno);
    // The folder as opened, whatever its name leads to by now.
    std::error_code error;
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
    const fs::path root = Resolved(layout.root);
    if (error || IsInside(opened, root) || opened == root) {
        ::close(folder);
        return Failure{EPERM, "it now lands in the BBS directory " + base::ShownName(layout.root.string())};
    }
    HostResult<int> fd = base::CreateInFolder(folder, lands.filename().string(), 0644);
    ::close(folder);
    if (!fd) return fd;
    struct stat status {};
    if (::fstat(*fd, &status) == 0)
        for (const fs::path& file : ProtectedFiles(layout, node))
            if (SameFile(status, file)) {
                ::close(*fd);
                return Failure{EPERM, "it is now " + base::ShownName(file.string())};
            }
    return fd;
}

}  // namespace tolvane::host::bbsdir
