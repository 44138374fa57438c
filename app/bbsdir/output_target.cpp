/*
 * Decides whether an output file named by the user may be written, first by path and then by what
 * is on disk. The path tests catch protected files that do not exist yet; the stat tests catch
 * other names of existing ones. Nothing is opened or created here.
 */
#include "bbsdir/output_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/shown_text.h"

namespace tolvane::bbs {
namespace fs = std::filesystem;

namespace {

// The folders the module and the host read and write in during a run.
std::vector<fs::path> RunFolders(const BbsLayout& layout) {
    return {layout.PexDir(), layout.SystemDir(), layout.MsgTmpDir(), layout.LogsDir()};
}

// The files whose loss or change would damage the BBS directory; compared
// by identity as well, so that a hard link or another name of one is caught.
std::vector<fs::path> ProtectedFiles(const BbsLayout& layout, std::uint16_t node) {
    // Kept as a string because the journal names are suffixes on the file name; path's own / would
    // make them children of it.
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

// Makes paths comparable: absolute, with symlinks resolved in the part that exists and the rest
// only normalised, so a file yet to be created has a form too.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : resolved;
}

// Both paths must come from Resolved, as the test is purely lexical. Against /b/pex, /b/pex/x
// gives "x" and is inside, while /b/x gives "../x" and is not.
bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Device and inode together identify a file. A protected file that is absent, such as a journal,
// fails stat and matches nothing.
bool SameFile(const struct stat& a, const fs::path& other) {
    struct stat status {};
    return ::stat(other.c_str(), &status) == 0 && status.st_dev == a.st_dev && status.st_ino == a.st_ino;
}

Failure Refusal(std::string_view what, const std::string& target, const std::string& reason) {
    return {0, std::string(what) + " " + text::ShownName(target) + ": " + reason};
}

}  // namespace

HostStatus CheckOutputTarget(const std::string& target, const BbsLayout& layout, std::uint16_t node,
                             std::string_view what) {
    if (target.empty()) return Refusal(what, target, "no file named");
    const fs::path resolved = Resolved(target);
    for (const fs::path& file : ProtectedFiles(layout, node))
        if (resolved == Resolved(file)) return Refusal(what, target, "that is a file of the BBS directory");
    for (const fs::path& folder : RunFolders(layout))
        if (IsInside(resolved, Resolved(folder)) || resolved == Resolved(folder))
            return Refusal(what, target,
                           "that is in " + text::ShownName(folder.string()) + ", which runs read and write");

    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0) {
        // A new file has no type or identity to test, so the path tests suffice. Other errors
        // refuse the target, because it could not be examined.
        if (errno == ENOENT) return Done{};
        return Refusal(what, target, std::error_code(errno, std::generic_category()).message());
    }
    if (!S_ISREG(status.st_mode)) return Refusal(what, target, "not a regular file");
    for (const fs::path& file : ProtectedFiles(layout, node))
        if (SameFile(status, file)) return Refusal(what, target, "that is " + text::ShownName(file.string()));
    return Done{};
}

}  // namespace tolvane::bbs
