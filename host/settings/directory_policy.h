// The policy a BBS directory's runs follow, as its TOLVANE.INI gives it: the
// ten keys as a run reads them, each value as the module's field holds it.
// Two texts that a run reads alike (keys in another case or order, comments,
// blanks, a key set again after its first line, "020" for "20", an unset
// key for one set to what a run takes instead) give one policy, so its
// fingerprint tells directories apart by what their callers meet and by
// nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings/settings_text.h"

namespace tolvane::host::settings {

struct PolicyKey {
    std::string key;    // as kIniKeys names it
    std::string value;  // a number as its field holds it; the tear line as a run keeps it
};

struct DirectoryPolicy {
    std::vector<PolicyKey> keys;  // the ten, in kIniKeys' order

    // One KEY=VALUE line for each key, each ended by "\n": what is stored.
    std::string Text() const;
    // A stable digest of Text(): 16 hexadecimal digits.
    std::string Fingerprint() const;
};

// The policy of a TOLVANE.INI's text, or of its index as a run read it.
DirectoryPolicy ReadPolicy(std::string_view iniText);
DirectoryPolicy ReadPolicy(const SettingsIndex& index);

// The policy a stored Text() holds; nullopt for a text Text() did not write.
std::optional<DirectoryPolicy> ParsePolicyText(std::string_view text);

// A key whose value differs between two policies.
struct PolicyDifference {
    std::string key;
    std::string here;
    std::string there;
};
std::vector<PolicyDifference> ComparePolicies(const DirectoryPolicy& here, const DirectoryPolicy& there);

}  // namespace tolvane::host::settings
