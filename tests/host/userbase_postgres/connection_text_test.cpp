// A connection text as every line shows it: as written, each password in it
// masked, whether libpq can parse the text or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/base/shown_text.h"
#include "host/userbase_postgres/connection_text.h"

namespace {

using tolvane::host::userbase_postgres::MaskPasswords;
using tolvane::host::userbase_postgres::ParseProblem;
using tolvane::host::userbase_postgres::PasswordsIn;

TEST(ConnectionTextTest, EveryPasswordFormIsMasked) {
    const struct {
        const char* written;
        const char* shown;
    } cases[] = {
        {"postgresql://bbs@db.example.org/bbs", "postgresql://bbs@db.example.org/bbs"},
        {"host=/run/pg dbname=bbs user=bbs", "host=/run/pg dbname=bbs user=bbs"},
        {"postgresql://bbs:s3cret@db.example.org:5432/bbs", "postgresql://bbs:***@db.example.org:5432/bbs"},
        {"postgres://bbs:my%pass99@127.0.0.1:55432/bbs", "postgres://bbs:***@127.0.0.1:55432/bbs"},
        // An '@' or '/' the sysop did not percent-encode stays masked.
        {"postgresql://bbs:a@b/c@db/bbs", "postgresql://bbs:***@db/bbs"},
        {"postgresql://bbs:pass word@db/bbs", "postgresql://bbs:***@db/bbs"},
        {"postgresql://bbs:Secret77@[::1:55432/bbs", "postgresql://bbs:***@[::1:55432/bbs"},
        {"postgresql:///bbs?host=/run/pg&password=s3cret&port=5432",
         "postgresql:///bbs?host=/run/pg&password=***&port=5432"},
        {"host=db password=s3cret user=bbs", "host=db password=*** user=bbs"},
        {"host=db password = 's3 cr\\'et' user=bbs", "host=db password = *** user=bbs"},
        {"host=db password='unterminated", "host=db password=***"},
        {"sslpassword=k3y PASSWORD=s3cret", "sslpassword=*** PASSWORD=***"},
        {"dbname=postgresql://bbs:s3cret@db/bbs user=bbs", "dbname=postgresql://bbs:***@db/bbs user=bbs"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.written), c.shown) << c.written;
}

TEST(ConnectionTextTest, PasswordsAreFoundAsWrittenAndAsLibpqReadsThem) {
    const auto passwords = PasswordsIn("postgresql://bbs:my%25pass@db/bbs?sslpassword=k3y");
    for (const char* expected : {"my%25pass", "my%pass", "k3y"})
        EXPECT_NE(std::find(passwords.begin(), passwords.end(), expected), passwords.end()) << expected;
    const auto quoted = PasswordsIn("password='a b\\'c'");
    EXPECT_NE(std::find(quoted.begin(), quoted.end(), "a b'c"), quoted.end());
}

TEST(ConnectionTextTest, ParseProblemDropsWhatLibpqQuotesOfTheText) {
    EXPECT_EQ(ParseProblem("invalid percent-encoded token: \"my%pass99\"\n"),
              "invalid percent-encoded token; a % in a URI is written %25");
    EXPECT_EQ(ParseProblem("missing \"=\" after \"Leak-9\" in connection info string\n"),
              "missing \"=\" after (…) in connection info string");
    EXPECT_EQ(ParseProblem("end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
                           "\"postgresql://bbs:Secret77@[::1:55432/bbs\"\n"),
              "end of string reached when looking for matching \"]\" in IPv6 host address in URI");
}

TEST(ShownTextTest, FurtherLinesOfAReasonAreIndentedOnATerminalAndJoinedInALine) {
    const std::string reason = "cannot connect: No such file\n\tIs the server running?\x1b";
    EXPECT_EQ(tolvane::host::base::TerminalLines(reason, 100), "cannot connect: No such file\n  Is the server running?\\x1B");
    EXPECT_EQ(tolvane::host::base::OneLine(reason), "cannot connect: No such file; Is the server running?\x1b");
}

}  // namespace
