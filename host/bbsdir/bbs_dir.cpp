/*
 * Turns a directory name into a layout with an absolute root, checks that the parts a run needs
 * exist, and forms the texts that name the directory elsewhere. FindBbsDirectory builds on
 * LayoutOf and on the database choice, which decides whether bbs.db is required. It stops at the
 * first part found missing and names that one.
 */
#include "host/bbsdir/bbs_dir.h"

#include <unistd.h>

#include <climits>

#include <system_error>

#include "host/bbsdir/database_choice.h"

namespace tolvane::host::bbsdir {
namespace fs = std::filesystem;

namespace {

Failure NotABbsDirectory(const std::string& dir, const fs::path& missing) {
    return {0, dir + " is not a BBS directory: " + missing.string() + " is missing"};
}

}  // namespace

BbsLayout LayoutOf(const std::string& dir) {
    std::error_code error;
    // Resolves links in the part of the path that exists and normalizes the rest, so a directory
    // not made yet has a layout too.
    fs::path root = fs::weakly_canonical(fs::absolute(dir), error);
    if (error) root = fs::absolute(dir).lexically_normal();
    // "DIR/" names the same directory as "DIR".
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
    return BbsLayout{root};
}

HostResult<BbsLayout> FindBbsDirectory(const std::string& dir) {
    std::error_code error;
    // Asked first, since a file would otherwise fail the next test and bring the advice to run
    // init on it.
    if (fs::exists(dir, error) && !fs::is_directory(dir, error))
        return Failure{0, dir + " is a file, not a directory: give the BBS directory that tolvane init made"};
    if (!fs::is_directory(dir, error))
        return Failure{0, "no BBS directory " + dir + " (make one with: tolvane init " + dir + ")"};
    const BbsLayout layout = LayoutOf(dir);
    const HostResult<DatabaseChoice> choice = ReadDatabaseChoice(layout);
    if (!choice) return choice.Error();
    if (!choice->postgres && !fs::is_regular_file(layout.Database(), error))
        return NotABbsDirectory(dir, layout.Database());
    for (const fs::path& folder : {layout.PexDir(), layout.SystemDir(), layout.MsgTmpDir()})
        if (!fs::is_directory(folder, error)) return NotABbsDirectory(dir, folder);
    return layout;
}

std::string DirectoryText(const fs::path& directory) {
    std::string text = directory.string();
    // "/srv/bbs" becomes "/srv/bbs/", while "/" stays as it is.
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

std::string DirectoryIdentity(const BbsLayout& layout) {
    char machine[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero even if the name is cut; without a name the identity begins with
    // the colon.
    if (::gethostname(machine, sizeof machine - 1) != 0) machine[0] = '\0';
    // Its links resolved, so that one directory reached by two paths is one.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(layout.root, error);
    return std::string(machine) + ":" + DirectoryText(error ? layout.root : resolved);
}

}  // namespace tolvane::host::bbsdir
