// A fresh BBS directory for the tests that run many `tolvane run`s at once
// or kill them, and what one run reported on stderr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// What the summary of one successful run says.
struct RunReport {
    std::string caller;
    std::int64_t levelBefore = 0, levelAfter = 0;
    std::int64_t minutesBefore = 0, minutesAfter = 0;
    int messages = 0;  // "message posted" lines other than "none"
};

// The report in `err`, or nullopt when it holds no summary.
std::optional<RunReport> ParseRunReport(const std::string& err);

// A BBS directory made by `tolvane init` in a temporary folder, removed at
// the end of its life.
class TemporaryBbs {
public:
    TemporaryBbs();
    ~TemporaryBbs();
    TemporaryBbs(const TemporaryBbs&) = delete;
    TemporaryBbs& operator=(const TemporaryBbs&) = delete;

    const std::filesystem::path& Base() const { return base_; }
    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path Db() const { return dir_ / "bbs.db"; }
    std::string Template(const char* name) const;

    // The arguments of a run of `user` on `node`, plain screen, no pause.
    std::vector<std::string> RunArgs(const std::string& user, int node) const;
    // Adds callers named PREFIX 1 .. PREFIX count with the figures of the
    // sample caller `like`.
    void AddCallersLike(const std::string& like, const std::string& prefix, int count) const;

private:
    std::filesystem::path base_;
    std::filesystem::path dir_;
};

inline const std::string kTearLine = "\r\n\r\n \xC4\xC4\xC4 TOLVANE V3.00 ratio keeper \xC4\xC4\xC4";

}  // namespace tolvane::testing
