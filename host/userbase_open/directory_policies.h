// Each BBS directory's policy in a user base that the directories of several
// machines share: stored when a run or check meets it changed, and compared
// by check with the other directories'.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/bbsdir/bbs_dir.h"
#include "host/settings/directory_policy.h"
#include "host/userbase/user_base.h"

namespace tolvane::host::userbase_open {

// Stores `policy`, the directory's, when it is not the one the user base
// held for the directory when it was opened. No round trip when it is;
// nothing for a user base that keeps no policies.
HostStatus RecordPolicyWhenChanged(const bbsdir::BbsLayout& layout, userbase::UserBase& base,
                                   const settings::DirectoryPolicy& policy);

// Another directory whose stored policy is not this one's.
struct OtherPolicy {
    std::string directory;  // "MACHINE:/srv/bbs/"
    std::string writtenAt;
    // The keys that differ; empty when its stored text cannot be read back.
    std::vector<settings::PolicyDifference> differences;
};

// The directories of `stored` other than this one whose policy differs from `here`.
std::vector<OtherPolicy> DifferingPolicies(const bbsdir::BbsLayout& layout, const settings::DirectoryPolicy& here,
                                           const std::vector<userbase::DirectoryPolicyRow>& stored);

}  // namespace tolvane::host::userbase_open
