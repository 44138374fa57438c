// The layout of a BBS directory:
//   DIR/bbs.db          the user base, limits and message base (SQLite), unless
//   DIR/tolvane.conf    names a PostgreSQL database that holds them
//   DIR/pex/            PexDir: TOLVANE.INI, the IniFile
//   DIR/system/         SystemDir: the templates ratio.up and ratio.dwn (the
//                       RaiseTemplate and LowerTemplate) and the activity
//                       notes USERDOES.<node>
//   DIR/msgtmp/<node>/  MsgTmpDir of each node, made at its first run: the
//                       message body file MSGTMP, removed once posted
//   DIR/msgtmp/callers/ the callers' locks of a bbs.db (bbsdir/node_lock.h)
//   DIR/logs/host.log   the host's log
//   DIR/actions/        the sysop's action hooks RATIO_UP and RATIO_DW, optional
#pragma once

#include <filesystem>
#include <string>

#include "host/base/host_error.h"
#include "core/config/ini_keys.h"
#include "tolvane/tolvane.h"

namespace tolvane::host::bbsdir {

struct BbsLayout {
    std::filesystem::path root;  // absolute

    std::filesystem::path Database() const { return root / "bbs.db"; }
    std::filesystem::path ConfFile() const { return root / "tolvane.conf"; }
    std::filesystem::path PexDir() const { return root / "pex"; }
    std::filesystem::path IniFile() const { return PexDir() / kIniFileName; }
    std::filesystem::path SystemDir() const { return root / "system"; }
    std::filesystem::path RaiseTemplate() const { return SystemDir() / TOLVANE_RAISE_TEMPLATE; }
    std::filesystem::path LowerTemplate() const { return SystemDir() / TOLVANE_LOWER_TEMPLATE; }
    std::filesystem::path MsgTmpDir() const { return root / "msgtmp"; }
    std::filesystem::path LogsDir() const { return root / "logs"; }
    std::filesystem::path LogFile() const { return LogsDir() / "host.log"; }
    std::filesystem::path ActionsDir() const { return root / "actions"; }
};

// The layout rooted at the absolute form of `dir`, which need not exist.
BbsLayout LayoutOf(const std::string& dir);

// The layout of an existing BBS directory; fails when `dir` or a part of its
// layout (pex/, system/ and msgtmp/, and bbs.db unless the user base is in
// PostgreSQL) is missing, or its tolvane.conf cannot be used. The logs
// folder may be missing: a run makes it again.
HostResult<BbsLayout> FindBbsDirectory(const std::string& dir);

// A directory as the records hold it: an absolute path ending in "/".
std::string DirectoryText(const std::filesystem::path& directory);

// The directory as the machines that share a user base tell it from theirs:
// this machine's host name, a colon and DirectoryText of its root with its
// links resolved ("bbs2:/srv/bbs/").
std::string DirectoryIdentity(const BbsLayout& layout);

}  // namespace tolvane::host::bbsdir
