// The pages of the web view of one BBS directory. Each page opens the user
// base read-only for itself and reads it as the commands do: whole-base
// pages in one read transaction, one row at a time, rows previewed by the
// loaded module; nothing is written anywhere in the directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "host/bbsdir/bbs_dir.h"
#include "host/module_loader/module_loader.h"
#include "host/serve/board_query.h"
#include "host/sysop_audit/audit_report.h"

namespace tolvane::host::serve {

struct BoardSetup {
    bbsdir::BbsLayout layout;
    std::filesystem::path program;  // this program, whose dry run draws a caller's screen
    std::string modulePath;
};

// A request the pages cannot serve, with the HTTP status that says why.
struct PageRefusal {
    int status = 400;
    std::string line;
};

class BoardPages {
public:
    // `module`, which the pages preview with, is the one setup.modulePath
    // names, and has a preview entry.
    BoardPages(BoardSetup setup, module_loader::LoadedModule module);

    // Each page is the whole HTML document; they throw HostError for a user
    // base that cannot be read, and PageRefusal for a request to refuse.
    std::string Overview() const;
    std::string Callers(const CallersQuery& query) const;
    std::string Caller(const std::string& name) const;
    std::string History(const HistoryQuery& query) const;
    std::string PolicyForm() const;
    std::string PolicyPreview(const std::string& iniText, const std::string& limitsText) const;
    std::string Login(bool failed) const;
    // A page that says `line`, for an error of `status`.
    std::string Problem(int status, const std::string& line) const;

    // The whole audit, as `tolvane audit --format FORMAT --only ONLY`
    // writes it, into `out`.
    void WriteAudit(std::FILE* out, sysop_audit::Format format, sysop_audit::Only only) const;

    // The PNG of the caller's screen, page `page` (from 1), drawn by a dry
    // run of the caller.
    std::string ScreenPicture(const std::string& name, int page) const;

private:
    BoardSetup setup_;
    module_loader::LoadedModule module_;
};

// The style sheet every page links: the one asset, built in.
std::string_view StyleSheet();

}  // namespace tolvane::host::serve
