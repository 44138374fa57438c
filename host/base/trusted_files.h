// Whether a program the host runs can be trusted as the BBS user's own: as
// cron and sshd judge their files, a program that someone else could change,
// or that sits in a folder someone else could change, is not run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::host::base {

struct Distrust {
    std::string reason;  // "PATH is writable by group or others"
    std::string remedy;  // "chmod go-w PATH"
};

// Why `path` may not be trusted, or nullopt when it may: it, or a folder
// from the one holding it up to `top`, is writable by group or others, or is
// owned by someone other than `top`'s owner or root. Links are followed, so
// the file judged is the one that would run. `top` is judged as well.
std::optional<Distrust> WhyNotTrusted(const std::filesystem::path& path, const std::filesystem::path& top);

}  // namespace tolvane::host::base
