// A directory's policy: what a run reads of TOLVANE.INI, whatever the text's
// layout, and nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/settings/directory_policy.h"

namespace {

using tolvane::host::settings::ComparePolicies;
using tolvane::host::settings::DirectoryPolicy;
using tolvane::host::settings::ParsePolicyText;
using tolvane::host::settings::PolicyDifference;
using tolvane::host::settings::ReadPolicy;

// Written exactly as Text() writes a policy, with the same key order and a line feed after the
// last line, so it can be compared whole.
const std::string kIni =
    "SECURITY1=20\nSECURITY2=30\nSECURITY3=40\nSECURITY4=50\n"
    "FILERATIO4=20\nFILERATIO3=15\nFILERATIO2=10\nFILERATIO1=5\nMSGAREA=1\nTEARLINE=Ratio keeper\n";

// Reading and writing again must give the same text. In the second case -1 stays -1 for a level
// but becomes 65535 for a ratio, which is held in 16 unsigned bits, and a tear line of 70
// characters is cut to 59.
TEST(DirectoryPolicy, HoldsTheTenKeysAsARunReadsThem) {
    EXPECT_EQ(ReadPolicy(kIni).Text(), kIni);
    // Unset keys are what a run takes instead; numbers as their fields hold them.
    EXPECT_EQ(ReadPolicy("SECURITY1 = -1\nFILERATIO1 = -1\nTEARLINE = " + std::string(70, 'x') + "\n").Text(),
              "SECURITY1=-1\nSECURITY2=0\nSECURITY3=0\nSECURITY4=0\nFILERATIO4=0\nFILERATIO3=0\nFILERATIO2=0\n"
              "FILERATIO1=65535\nMSGAREA=0\nTEARLINE=" + std::string(59, 'x') + "\n");
    EXPECT_EQ(ReadPolicy(kIni).Fingerprint().size(), 16u);
}

TEST(DirectoryPolicy, FingerprintIgnoresHowTheTextIsWritten) {
    const std::string fingerprint = ReadPolicy(kIni).Fingerprint();
    // The first line for a key wins, so the lines added after kIni change nothing. Those put
    // before it do count, but convert to the same numbers: "020" is 20 and not octal, "+30" is 30,
    // and "40 levels" is 40.
    const struct {
        const char* what;
        std::string text;
    } same[] = {
        {"keys in another order and case",
         "tearline=Ratio keeper\nmsgarea=1\nFileRatio1=5\nFILERATIO2=10\nFILERATIO3=15\nFILERATIO4=20\n"
         "SECURITY4=50\nSECURITY3=40\nSECURITY2=30\nSECURITY1=20\n"},
        {"comments, sections, blanks and CR LF",
         "\xEF\xBB\xBF; the tiers\r\n[tiers]\r\n  SECURITY1 =\t20  \r\n\r\nSECURITY2=30\r\nSECURITY3=40\r\n"
         "# ratios\r\nSECURITY4=50\r\nFILERATIO4=20\r\nFILERATIO3=15\r\nFILERATIO2=10\r\nFILERATIO1=5\r\n"
         "MSGAREA=1\r\nTEARLINE = Ratio keeper\r\n"},
        {"a key set again after its first line", kIni + "FILERATIO2=50\nSECURITY1=99\n"},
        {"numbers as a run converts them", "SECURITY1=020\nSECURITY2=+30\nSECURITY3=40 levels\n" + kIni},
        {"a line that sets nothing", "FILERATIO2\n" + kIni},
    };
    for (const auto& each : same) EXPECT_EQ(ReadPolicy(each.text).Fingerprint(), fingerprint) << each.what;
    // Unset and set to what a run takes instead are one policy too.
    EXPECT_EQ(ReadPolicy("MSGAREA=1\n").Fingerprint(), ReadPolicy("MSGAREA=1\nSECURITY4=0\nTEARLINE=\n").Fingerprint());

    // Here the changed line stands before kIni and so wins over the one in it. Case matters in the
    // tear line's value, though not in a key's name.
    const struct {
        const char* what;
        std::string text;
    } other[] = {
        {"a file ratio", "FILERATIO2=50\n" + kIni},
        {"a tier level", "SECURITY3=41\n" + kIni},
        {"the tear line's case", "TEARLINE=ratio keeper\n" + kIni},
        {"the message area", "MSGAREA=2\n" + kIni},
        {"no settings at all", ""},
    };
    for (const auto& each : other) EXPECT_NE(ReadPolicy(each.text).Fingerprint(), fingerprint) << each.what;
}

TEST(DirectoryPolicy, StoredTextReadsBackAndNamesTheKeysThatDiffer) {
    const DirectoryPolicy here = ReadPolicy(kIni);
    // The second policy goes through its stored text before it is compared, as one read back later
    // would. FILERATIO2=50 comes first and beats the 10 in kIni; the value "x=y" must keep its own
    // equals sign.
    const std::optional<DirectoryPolicy> there = ParsePolicyText(ReadPolicy("FILERATIO2=50\nTEARLINE=x=y\n" + kIni).Text());
    ASSERT_TRUE(there);
    // Only keys whose values differ are listed; the other eight are equal and stay out.
    const std::vector<PolicyDifference> differences = ComparePolicies(here, *there);
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].key, "FILERATIO2");
    EXPECT_EQ(differences[0].here, "10");
    EXPECT_EQ(differences[0].there, "50");
    EXPECT_EQ(differences[1].key, "TEARLINE");
    EXPECT_EQ(differences[1].there, "x=y");
    // A policy equals its own stored text. The texts below are refused for being empty, one key
    // long, one key too long, or short of the last line feed.
    EXPECT_TRUE(ComparePolicies(here, *ParsePolicyText(here.Text())).empty());
    // A text of another shape is not taken for a policy.
    for (const std::string& text : {std::string(), std::string("SECURITY1=20\n"), kIni + "EXTRA=1\n",
                                    std::string(kIni).substr(0, kIni.size() - 1)})
        EXPECT_FALSE(ParsePolicyText(text)) << text;
}

}  // namespace
