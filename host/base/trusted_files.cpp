#include "host/base/trusted_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tolvane::host::base {
namespace {

// Why one file or folder may not be trusted by a host run as `owner`.
std::optional<Distrust> WhyNotTrustedOne(const std::filesystem::path& path, uid_t owner) {
    const std::string name = path.string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Distrust{name + " cannot be examined: " + std::strerror(errno), "make it readable by its owner"};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Distrust{name + " is writable by group or others", "chmod go-w " + name};
    if (info.st_uid != owner && info.st_uid != 0)
        return Distrust{fmt::format("{} is owned by uid {}, neither the BBS directory's owner (uid {}) nor root", name,
                                    info.st_uid, owner),
                        fmt::format("chown {} {}", owner, name)};
    return std::nullopt;
}

// The absolute, normal form without a trailing separator, so that folders
// compare as names.
std::filesystem::path Normal(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path normal = std::filesystem::absolute(path, error).lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::optional<Distrust> WhyNotTrusted(const std::filesystem::path& path, const std::filesystem::path& top) {
    struct stat topInfo {};
    if (::stat(top.c_str(), &topInfo) != 0)
        return Distrust{top.string() + " cannot be examined: " + std::strerror(errno), "make it readable by its owner"};
    if (auto reason = WhyNotTrustedOne(path, topInfo.st_uid)) return reason;
    const std::filesystem::path topFolder = Normal(top);
    std::filesystem::path folder = Normal(path);
    // Up to `top` itself; a path outside it is judged up to the root.
    while (folder != topFolder && folder != folder.root_path()) {
        folder = folder.parent_path();
        if (auto reason = WhyNotTrustedOne(folder, topInfo.st_uid)) return reason;
    }
    return std::nullopt;
}

}  // namespace tolvane::host::base
