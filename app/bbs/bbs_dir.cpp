/*
 * Turns a directory name into a BbsLayout, either without asking that it exist (LayoutOf) or after
 * checking the disk (OpenBbsDirectory). The checks go from the directory itself to its database
 * and then its folders, and the first one that fails throws HostError.
 */
#include "bbs/bbs_dir.h"

#include <system_error>

#include "bbs/database_choice.h"
#include "host_error.h"

namespace tolvane::bbs {
namespace fs = std::filesystem;

namespace {

void RequireDirectory(const fs::path& path, const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(path, error))
        throw HostError(dir + " is not a BBS directory: " + path.string() + " is missing");
}

}  // namespace

BbsLayout LayoutOf(const std::string& dir) {
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
    // directory not yet made gets a root too. If it fails, the path is tidied as text alone.
    fs::path root = fs::weakly_canonical(fs::absolute(dir), error);
    if (error) root = fs::absolute(dir).lexically_normal();
    // "DIR/" names the same directory as "DIR".
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
    return BbsLayout{root};
}

BbsLayout OpenBbsDirectory(const std::string& dir) {
    std::error_code error;
    if (fs::exists(dir, error) && !fs::is_directory(dir, error))
        throw HostError(dir + " is a file, not a directory: give the BBS directory that tolvane init made");
    if (!fs::is_directory(dir, error))
        throw HostError("no BBS directory " + dir + " (make one with: tolvane init " + dir + ")");
    const BbsLayout layout = LayoutOf(dir);
    // bbs.db is required only when no PostgreSQL database is chosen.
    if (!ChooseDatabase(layout).postgres && !fs::is_regular_file(layout.Database(), error))
        throw HostError(dir + " is not a BBS directory: " + layout.Database().string() + " is missing");
    for (const fs::path& folder : {layout.PexDir(), layout.SystemDir(), layout.MsgTmpDir()})
        RequireDirectory(folder, dir);
    return layout;
}

std::string DirectoryText(const fs::path& directory) {
    std::string text = directory.string();
    // "/srv/bbs" becomes "/srv/bbs/", while "/" stays as it is.
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

}  // namespace tolvane::bbs
