/*
 * Both functions know a directory by its DirectoryIdentity and compare policies by fingerprint,
 * one to skip a needless write and the other to pick the rows worth parsing and comparing key by
 * key.
 */
#include "host/userbase_open/directory_policies.h"

#include <ctime>

#include "host/base/utc_timestamp.h"

namespace tolvane::host::userbase_open {

HostStatus RecordPolicyWhenChanged(const bbsdir::BbsLayout& layout, userbase::UserBase& base,
                                   const settings::DirectoryPolicy& policy) {
    if (!base.KeepsDirectoryPolicies()) return Done{};
    const std::string directory = bbsdir::DirectoryIdentity(layout);
    const std::string fingerprint = policy.Fingerprint();
    // An unchanged policy returns before the write, so the stored time stays that of the last
    // recorded change, not of the last run.
    if (base.OpenedPolicyFingerprint(directory) == fingerprint) return Done{};
    return base.RecordDirectoryPolicy({directory, fingerprint, policy.Text(), base::UtcTimestamp(std::time(nullptr))});
}

std::vector<OtherPolicy> DifferingPolicies(const bbsdir::BbsLayout& layout, const settings::DirectoryPolicy& here,
                                           const std::vector<userbase::DirectoryPolicyRow>& stored) {
    const std::string directory = bbsdir::DirectoryIdentity(layout);
    const std::string fingerprint = here.Fingerprint();
    std::vector<OtherPolicy> others;
    for (const userbase::DirectoryPolicyRow& row : stored) {
        if (row.directory == directory || row.fingerprint == fingerprint) continue;
        OtherPolicy other{row.directory, row.writtenAt, {}};
        // Text that does not parse leaves the differences empty, yet the directory is still
        // listed, since its fingerprint already differs.
        if (const std::optional<settings::DirectoryPolicy> there = settings::ParsePolicyText(row.policy))
            other.differences = settings::ComparePolicies(here, *there);
        others.push_back(std::move(other));
    }
    return others;
}

}  // namespace tolvane::host::userbase_open
