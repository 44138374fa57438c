// The pieces of the web view that make its pages safe and its plots true:
// escaping, the SVG plots, and the reading of queries, addresses and tokens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>

#include "host/serve/board_query.h"
#include "host/serve/html_text.h"
#include "host/serve/request_frame.h"
#include "host/serve/svg_plot.h"
#include "host/serve/sysop_server.h"

namespace tolvane::host::serve {
namespace {

namespace fs = std::filesystem;

// Escaping is not idempotent: the ampersand of a text that already reads &lt; is escaped again, so
// a text must pass through EscapeHtml once. Bytes that are not UTF-8 are replaced one for one, so
// the three bytes of the surrogate ED A0 80 give three U+FFFD marks and not one. Control
// characters such as NUL and BEL are replaced the same way, while line feed and tab stay. The NUL
// case needs its explicit length of 9, as a plain literal would end at the NUL.
TEST(HtmlText, EscapesEveryTextThatCouldBecomeMarkup) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\" onmouseover='x' a=\"", "&quot; onmouseover=&#39;x&#39; a=&quot;"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"&lt;", "&amp;lt;"},
        {"Åsa Öberg", "Åsa Öberg"},                       // UTF-8 kept
        {"bad\xFF\xC0\x80 end", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end"},  // not UTF-8
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a surrogate
        {std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
        {"line\nnext\ttab", "line\nnext\ttab"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
}

// A browser turns CR LF in a page into a bare line feed, so a carriage return survives only as the
// reference &#13;. Other control characters become numeric references too: 0x1A is written &#26;
// and 0x7F is &#127;. NUL still becomes U+FFFD, because HTML has no reference that stands for it.
// The extra line feed in front is added even when the text starts with its own, which is why the
// third case begins with two.
TEST(HtmlText, ATextareaKeepsEveryCharacterOfItsText) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        // The leading line feed is the one a browser drops after <textarea>.
        {"SECURITY1 = 20\r\n", "\nSECURITY1 = 20&#13;\n"},
        {"\r\n[Tiers]\r\n", "\n&#13;\n[Tiers]&#13;\n"},
        {"\nfirst line blank", "\n\nfirst line blank"},
        {"a\tb\x1A\x7F", "\na\tb&#26;&#127;"},
        {"</textarea><script>", "\n&lt;/textarea&gt;&lt;script&gt;"},
        {std::string("nul\0", 4), "\nnul\xEF\xBF\xBD"},
        {"\xC3\x85sa", "\n\xC3\x85sa"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeTextarea(c.text), c.escaped) << c.text;
}

// A space becomes %20 and not a plus sign. Escaping goes byte by byte over UTF-8, so the single
// letter Å gives two escapes, %C3 and %85.
TEST(HtmlText, QueryValuesKeepOnlyUnreservedBytes) {
    EXPECT_EQ(EscapeQueryValue("Sam Sample"), "Sam%20Sample");
    EXPECT_EQ(EscapeQueryValue("a&b=c#d?"), "a%26b%3Dc%23d%3F");
    EXPECT_EQ(EscapeQueryValue("Å"), "%C3%85");
    EXPECT_EQ(EscapeQueryValue("A-z_0.9~"), "A-z_0.9~");
}

// The figure of each mark of a plot, in order, as data-value holds it.
std::vector<std::string> MarkValues(const std::string& svg, const std::string& kind) {
    std::vector<std::string> values;
    // The closing quote belongs to the search text, so only a mark whose class is exactly "mark"
    // and this kind matches. Asking for "raise" does not pick up a class that merely starts with
    // it.
    const std::string mark = "class=\"mark " + kind + "\"";
    for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::size_t value = svg.find("data-value=\"", at);
        // A data-value found beyond the closing bracket belongs to a later element. Such a mark is
        // skipped, which makes the returned list shorter and the comparison fail, instead of
        // borrowing its neighbour's figure. The search runs forward from the class, so data-value
        // must come after the class within the tag.
        if (value == std::string::npos || value > end) continue;
        // 12 is the length of data-value=" including its opening quote, so start is the first
        // character of the figure.
        const std::size_t start = value + 12;
        values.push_back(svg.substr(start, svg.find('"', start) - start));
    }
    return values;
}

TEST(SvgPlot, BarsHoldTheirFiguresAndLengthsInProportion) {
    const std::string svg = BarChart("Outcomes", {{"raised", 5, "raise"}, {"lowered", 10, "lower"}, {"kept", 0, "keep"}});
    EXPECT_EQ(MarkValues(svg, "raise"), std::vector<std::string>{"5"});
    EXPECT_EQ(MarkValues(svg, "lower"), std::vector<std::string>{"10"});
    // A count of 0 still draws a mark with its figure, so a kind with no changes is listed and not
    // dropped.
    EXPECT_EQ(MarkValues(svg, "keep"), std::vector<std::string>{"0"});
    // Against a scale of 10, 5 is half of the 420 pixels a full bar takes.
    EXPECT_NE(svg.find("data-label=\"raised\""), std::string::npos);
    // The attributes are matched as one run of text, so their order and the single decimal place
    // are part of what is expected, as is the position of the width directly before height and
    // label.
    EXPECT_NE(svg.find("width=\"210.0\" height=\"18.0\" data-label=\"raised\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("width=\"420.0\" height=\"18.0\" data-label=\"lowered\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
}

// The title and the bar labels both come from the caller as plain text and both have to be escaped
// by BarChart. The title is checked inside its SVG title element, and the label in its escaped
// form.
TEST(SvgPlot, LabelsAreEscaped) {
    const std::string svg = BarChart("<b>", {{"<script>x</script>", 1, "raise"}});
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(svg.find("<title>&lt;b&gt;</title>"), std::string::npos);
}

TEST(SvgPlot, DailyChangesShowRaisesAndLoweringsOfEachDay) {
    const std::string svg =
        DailyChangesPlot("Per day", {{"2026-01-01", 2, 0}, {"2026-01-02", 0, 3}, {"2026-01-05", 1, 1}});
    // Each day given yields a raise mark and a lower mark, with 0 where nothing happened, so the
    // two lists line up by index. The days missing between 2 and 5 January add no marks: three
    // days in, three figures out.
    EXPECT_EQ(MarkValues(svg, "raise"), (std::vector<std::string>{"2", "0", "1"}));
    EXPECT_EQ(MarkValues(svg, "lower"), (std::vector<std::string>{"0", "3", "1"}));
    EXPECT_NE(svg.find(">2026-01-01<"), std::string::npos);
    EXPECT_NE(svg.find(">2026-01-05<"), std::string::npos);
    // With no days at all there is no largest count to scale by and no first date to label, yet
    // the plot must still be a complete SVG element.
    EXPECT_NE(DailyChangesPlot("None", {}).find("</svg>"), std::string::npos);
}

TEST(SvgPlot, LevelStepsFromTheFirstLevelThroughEachChange) {
    const std::string svg = LevelPlot("Level", 20, {{"2026-01-01T10:00:00Z", 19}, {"2026-02-01T10:00:00Z", 20}});
    // The starting level of 20 is where the line begins and is not a change, so it gets no mark.
    // Each mark holds the level after its change.
    EXPECT_EQ(MarkValues(svg, "change"), (std::vector<std::string>{"19", "20"}));
    // From 20 at the top to 19 at the bottom and back: three horizontal runs.
    const std::size_t path = svg.find("class=\"level\" d=\"");
    ASSERT_NE(path, std::string::npos);
    // 17 is the length of class="level" d=" up to and including the quote, so steps holds just the
    // path's commands.
    const std::string steps = svg.substr(path + 17, svg.find('"', path + 17) - path - 17);
    // V is the SVG path command for a vertical line. Each change adds one, here down to 19 and
    // back up to 20. A sloping line between the two levels would have none, and would suggest
    // values the level never had.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 'V'), 2) << steps;
}

// The top is the smallest such number that is not below the value: 200 is one already and stays,
// while 201 has to go up to 500. 0 gives 1, so a plot with nothing in it still has a scale that
// can be divided by.
TEST(SvgPlot, ScaleTopIsOneTwoOrFiveTimesAPowerOfTen) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1},   {1, 1},    {2, 2},         {3, 5},
                                                             {7, 10},  {11, 20},  {200, 200},     {201, 500},
                                                             {999, 1000}, {1000001, 2000000}};
    for (const auto& [value, top] : cases) EXPECT_EQ(ScaleTop(value), top) << value;
}

QueryParameters Query(std::initializer_list<std::pair<const std::string, std::string>> pairs) {
    // The container has to keep repeated keys, since one of the refused queries below gives sort
    // twice and expects the parser to notice.
    return QueryParameters(pairs);
}

TEST(BoardQuery, CallersQueriesAreReadStrictly) {
    const host::HostResult<CallersQuery> none = ParseCallersQuery({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->InNameOrder());
    EXPECT_EQ(none->page, 1);

    const host::HostResult<CallersQuery> full = ParseCallersQuery(
        Query({{"sort", "kbytes"}, {"order", "desc"}, {"page", "3"}, {"outcome", "lower"}, {"at_risk", "1"},
               {"name", "Sam S"}}));
    ASSERT_TRUE(full) << full.Error().reason;
    EXPECT_EQ(full->sort, CallerColumn::kKbytes);
    EXPECT_TRUE(full->descending);
    EXPECT_EQ(full->page, 3);
    EXPECT_EQ(full->outcome, "lower");
    EXPECT_TRUE(full->atRisk);
    EXPECT_FALSE(full->InNameOrder());
    // The whole string is compared, so the order of the parameters is fixed as well as their
    // values, and the space in the name has to come out as %20.
    EXPECT_EQ(CallersQueryString(*full), "?sort=kbytes&order=desc&page=3&outcome=lower&at_risk=1&name=Sam%20S");
    // A link made from a query reads back as the same query.
    const host::HostResult<CallersQuery> again = ParseCallersQuery(Query({{"sort", "kbytes"}, {"order", "desc"},
        {"page", "3"}, {"outcome", "lower"}, {"at_risk", "1"}, {"name", "Sam S"}}));
    EXPECT_EQ(CallersQueryString(*again), CallersQueryString(*full));

    // The downloads' only= picks the same lists.
    const struct {
        std::string only;
        bool atRisk, changes;
        std::string link;
    } onlies[] = {
        {"all", false, false, "?sort=name"},
        {"at-risk", true, false, "?sort=name&at_risk=1"},
        {"changes", false, true, "?sort=name&only=changes"},
    };
    for (const auto& c : onlies) {
        const host::HostResult<CallersQuery> only = ParseCallersQuery(Query({{"only", c.only}}));
        ASSERT_TRUE(only) << c.only << ": " << only.Error().reason;
        EXPECT_EQ(only->atRisk, c.atRisk) << c.only;
        EXPECT_EQ(only->changes, c.changes) << c.only;
        // InNameOrder asks for more than sort=name. The at-risk and changes lists are sorted by
        // name too, as their links show, but they leave callers out, so it is true only for the
        // unfiltered list.
        EXPECT_EQ(only->InNameOrder(), c.only == "all") << c.only;
        // only=at-risk is another spelling of at_risk=1 and is written back in that form.
        // only=changes has no such twin and keeps its name, and only=all disappears because it
        // filters nothing.
        EXPECT_EQ(CallersQueryString(*only), c.link) << c.only;
        const host::HostResult<CallersQuery> again = ParseCallersQuery(Query({{"sort", "name"}, {"only", c.only}}));
        ASSERT_TRUE(again);
        EXPECT_EQ(CallersQueryString(*again), c.link) << "a link reads back as the same query";
    }

    // What an empty form sends means "any".
    const host::HostResult<CallersQuery> blank =
        ParseCallersQuery(Query({{"name", ""}, {"outcome", ""}, {"sort", "name"}, {"order", "asc"}}));
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->InNameOrder());

    // Each message is matched by a part of its text, so the wrong refusal does not pass for the
    // right one. The page cases show the order of the checks: 2x fails because the whole value
    // must be digits, the twenty nines overflow 64 bits and count as no number, and 201 is a
    // proper number that is just past the limit of 200. The name is measured in bytes, with 101
    // one over. A parameter nobody knows, such as token, is refused and not ignored.
    const struct {
        QueryParameters query;
        std::string says;
    } refused[] = {
        {Query({{"sort", "password"}}), "cannot be ordered by \"password\""},
        {Query({{"order", "up"}}), "order is asc or desc"},
        {Query({{"page", "0"}}), "page is a whole number from 1"},
        {Query({{"page", "2x"}}), "page is a whole number from 1"},
        {Query({{"page", "99999999999999999999"}}), "page is a whole number from 1"},
        {Query({{"page", "201"}}), "pages go to 200"},
        {Query({{"outcome", "fired"}}), "no outcome is called \"fired\""},
        {Query({{"at_risk", "yes"}}), "at_risk is 1 or 0"},
        {Query({{"only", "risky"}}), "only is all, changes or at-risk"},
        {Query({{"name", std::string(101, 'a')}}), "more than 100 bytes"},
        {Query({{"sort", "level"}, {"sort", "tier"}}), "sort is given more than once"},
        {Query({{"token", "x"}}), "no parameter \"token\""},
        {Query({{"name", std::string("Sam\0x", 5)}}), "no NUL byte"},
    };
    for (const auto& c : refused) {
        const host::HostResult<CallersQuery> parsed = ParseCallersQuery(c.query);
        ASSERT_FALSE(parsed) << c.says;
        EXPECT_NE(parsed.Error().reason.find(c.says), std::string::npos) << parsed.Error().reason;
    }
}

TEST(BoardQuery, HistoryTakesDatesAndAName) {
    const host::HostResult<HistoryQuery> query =
        ParseHistoryQuery(Query({{"from", "2026-01-01"}, {"to", "2026-01-31"}, {"name", "Sam"}}));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->from, "2026-01-01");
    EXPECT_EQ(query->to, "2026-01-31");
    EXPECT_EQ(query->name, "Sam");
    const host::HostResult<HistoryQuery> blank = ParseHistoryQuery(Query({{"from", ""}, {"to", ""}, {"name", ""}}));
    ASSERT_TRUE(blank);
    // An emptied form field leaves its member unset, so it does not become a search for an empty
    // date or name.
    EXPECT_FALSE(blank->from || blank->to || blank->name);
    // Dates must be zero-padded and fill the whole value, so text behind a valid date is refused.
    // The two ends must also be in order, and an unknown parameter such as since is an error.
    for (const QueryParameters& bad :
         {Query({{"from", "2026-1-1"}}), Query({{"to", "2026-01-01' OR 1=1"}}),
          Query({{"from", "2026-02-01"}, {"to", "2026-01-01"}}), Query({{"since", "2026-01-01"}})})
        EXPECT_FALSE(ParseHistoryQuery(bad));
    EXPECT_FALSE(ParseCallerName({}));
    // The name comes back exactly as sent. Parsing does not escape, so whoever writes it into a
    // page has to pass it through EscapeHtml.
    EXPECT_EQ(*ParseCallerName(Query({{"name", "<b>"}})), "<b>");
}

TEST(SysopServer, ListenAddressesAndWhichNeedNoToken) {
    const struct {
        std::string text;
        bool valid;
        std::string host;
        int port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"127.0.0.1:0", true, "127.0.0.1", 0, true},
        {"[::1]:80", true, "::1", 80, true},
        {"127.0.0.2:8080", true, "127.0.0.2", 8080, false},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
        {"localhost:8080", true, "localhost", 8080, true},
        {"LocalHost:8080", true, "LocalHost", 8080, true},
        {"localhost.evil:8080", true, "localhost.evil", 8080, false},
        {"[::]:8080", true, "::", 8080, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {":8080", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
        {"[]:8080", false, "", 0, false},
    };
    for (const auto& c : cases) {
        const host::HostResult<ListenAddress> address = ParseListenAddress(c.text);
        ASSERT_EQ(static_cast<bool>(address), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_NE(address.Error().reason.find("ADDRESS:PORT"), std::string::npos);
            continue;
        }
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->loopback, c.loopback) << c.text;
    }
}

TEST(SysopServer, OnlyTheLoopbackNamesAreHostsOfAServerWithoutAToken) {
    for (const char* host : {"127.0.0.1", "127.0.0.1:8080", "localhost:9000", "LocalHost", "[::1]:8080", "[::1]"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"", "evil.example", "evil.example:8080", "127.0.0.1.evil.example", "localhost.evil",
                             "127.0.0.2:8080", "[::2]:80", "10.0.0.1"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// The arguments are the Cookie header, the Authorization header and the expected token. Either
// header is enough, and an empty one counts as absent.
TEST(SysopServer, ATokenIsCarriedByTheHeaderOrTheCookie) {
    const std::string token(40, 'k');
    EXPECT_TRUE(CarriesToken("", "Bearer " + token, token));
    // The scheme is a name in any case.
    EXPECT_TRUE(CarriesToken("", "bearer " + token, token));
    EXPECT_TRUE(CarriesToken("", "BEARER  " + token, token));
    EXPECT_FALSE(CarriesToken("", "Bearer" + token, token));
    EXPECT_TRUE(CarriesToken("theme=dark; tolvane_token=" + token + "; other=1", "", token));
    EXPECT_TRUE(CarriesToken("tolvane_token=" + token, "", token));
    EXPECT_FALSE(CarriesToken("", "", token));
    // A token one character short or one too long fails, so neither a prefix nor a longer text
    // that contains the token is accepted.
    EXPECT_FALSE(CarriesToken("", "Bearer " + token.substr(1), token));
    EXPECT_FALSE(CarriesToken("", "Bearer " + token + "x", token));
    EXPECT_FALSE(CarriesToken("", "Basic " + token, token));
    // The cookie's name is matched whole, so a cookie whose name only ends in tolvane_token does
    // not count.
    EXPECT_FALSE(CarriesToken("xtolvane_token=" + token, "", token));
    EXPECT_FALSE(CarriesToken("tolvane_token=", "", token));
}

// The origin's host and port must equal the Host header, without regard to case. The scheme has to
// be http or https but is not compared with the server's own. The Referer is read only when there
// is no Origin, and only up to its path, so a host repeated in the path does not help. An Origin
// of null is present and matches nothing, whatever the Referer says. With an empty Host there is
// nothing to match, so the answer is no.
TEST(SysopServer, AFormIsTakenOnlyFromAPageOfTheServerItself) {
    const struct {
        const char* origin;
        const char* referer;
        const char* host;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080", "", "127.0.0.1:8080", true},
        {"HTTP://LocalHost:8080", "", "localhost:8080", true},
        // Behind a proxy that terminates TLS and passes the Host on.
        {"https://bbs.example.org", "", "bbs.example.org", true},
        {"", "http://127.0.0.1:8080/policy?x=1", "127.0.0.1:8080", true},
        {"", "", "127.0.0.1:8080", true},  // no browser: curl, a script
        {"http://evil.example", "", "127.0.0.1:8080", false},
        {"http://127.0.0.1:9090", "", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "", "127.0.0.1:8080", false},
        {"null", "http://127.0.0.1:8080/policy", "127.0.0.1:8080", false},  // the Origin decides
        {"", "http://evil.example/127.0.0.1:8080", "127.0.0.1:8080", false},
        {"ftp://127.0.0.1:8080", "", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameOrigin(c.origin, c.referer, c.host), c.same) << c.origin << " " << c.referer << " " << c.host;
}

TEST(RequestFrame, ARequestIsWholeWithItsHeadersAndItsBody) {
    using State = RequestFrame::State;
    // The limits are small so that the cases can cross them by little: a body of 11 against 10,
    // and a request line of 201 bytes against a head of 200.
    const FrameLimits limits{.largestHead = 200, .largestBody = 10};
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The header name is in lower case on purpose, as HTTP header names match in any case. This
    // text ends with the headers, so on its own it is incomplete until 5 bytes follow.
    const std::string post = "POST /policy HTTP/1.1\r\nHost: h\r\ncontent-length: 5\r\n\r\n";
    const std::string twice = "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n";
    const struct {
        std::string what;
        std::string bytes;
        State state;
        std::size_t length;  // a whole request's, or a refusal's status
    } cases[] = {
        {"nothing yet", "", State::kIncomplete, 0},
        {"a request line", "GET / HTTP/1.1\r\n", State::kIncomplete, 0},
        {"a header line more", "GET / HTTP/1.1\r\nHost: x\r\n", State::kIncomplete, 0},
        {"headers ended", get, State::kComplete, get.size()},
        {"no header at all", "GET / HTTP/1.1\r\n\r\n", State::kComplete, 18},
        {"a request behind it", get + "GET /callers", State::kComplete, get.size()},
        // As the library reads headers: a line ending in LF alone is skipped, not the end.
        {"a bare LF line", "GET / HTTP/1.1\r\nX: y\n\n", State::kIncomplete, 0},
        {"a bare LF header", "GET / HTTP/1.1\nX: y\n\r\n", State::kComplete, std::string("GET / HTTP/1.1\nX: y\n\r\n").size()},
        {"half a body", post + "ab", State::kIncomplete, 0},
        {"the body", post + "abcde", State::kComplete, post.size() + 5},
        {"the body and more", post + "abcdefgh", State::kComplete, post.size() + 5},
        {"a body too large", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", State::kRefused, 413},
        {"headers too large", "GET / HTTP/1.1\r\nX: " + std::string(200, 'x'), State::kRefused, 431},
        {"a request line too large", std::string(201, 'G'), State::kRefused, 431},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::kRefused, 411},
        {"a length of words", "POST / HTTP/1.1\r\nContent-Length: five\r\n\r\n", State::kRefused, 400},
        {"two lengths apart", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", State::kRefused, 400},
        {"two lengths alike", twice + "x", State::kComplete, twice.size() + 1},
    };
    // A refusal comes as soon as it is certain: the body of 11 is refused from its headers alone,
    // and 201 bytes without a line end are refused without waiting for one. A complete length
    // covers only the first request, so with abcdefgh behind the headers it counts 5 bytes and
    // leaves fgh. Two equal Content-Length headers are taken as one, while two that differ are
    // refused, since the end of the body would be ambiguous.
    for (const auto& c : cases) {
        const RequestFrame frame = FrameRequest(c.bytes, limits);
        ASSERT_EQ(frame.state, c.state) << c.what;
        if (c.state == State::kComplete) {
            EXPECT_EQ(frame.length, c.length) << c.what;
        } else if (c.state == State::kRefused) {
            EXPECT_EQ(frame.status, static_cast<int>(c.length)) << c.what << ": " << frame.line;
        }
    }
    // A client that waits for "100 Continue" before its body is told to go on.
    EXPECT_TRUE(FrameRequest("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", limits)
                    .waitsToContinue);
    // This request also lacks its body, but it did not send Expect, so being incomplete is not
    // enough to be told to continue.
    EXPECT_FALSE(FrameRequest(post, limits).waitsToContinue);
    EXPECT_EQ(FrameRequest("POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", limits).line,
              "the request is larger than 10 bytes");
}

class TokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing, and
        // removing, one another's folder.
        folder_ = fs::temp_directory_path() / ("tolvane-token-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    // This also removes the files written with mode 0400, because deleting a file needs write
    // permission on its folder and not on the file.
    void TearDown() override { fs::remove_all(folder_); }
    fs::path Write(const std::string& bytes, mode_t mode) {
        // Each call gets a new name, as a file left with mode 0400 could not ordinarily be opened
        // for writing again.
        const fs::path path = folder_ / ("token" + std::to_string(++count_));
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the mode changes. Setting the mode afterwards with chmod gives exactly the
        // bits asked for, whatever the umask is.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }

    fs::path folder_;
    int count_ = 0;
};

TEST_F(TokenFile, OnlyALongSecretThatOthersCannotReadIsTaken) {
    const std::string secret = "0123456789abcdefghijABCDEFGHIJ+/";  // 32 bytes
    // One line feed at the end, as an editor or echo leaves it, is not part of the token.
    EXPECT_EQ(*ReadToken(Write(secret + "\n", 0600)), secret);
    EXPECT_EQ(*ReadToken(Write(secret, 0400)), secret);
    // Any access for the group or for others is refused, even to a good secret. Cutting one
    // character leaves 31 bytes, one too few. The text with " more" is long enough, so it is
    // refused for its space, which counts as not printable here.
    const struct {
        std::string bytes;
        mode_t mode;
        std::string says;
    } refused[] = {
        {secret, 0644, "mode 0600"},
        {secret, 0660, "mode 0600"},
        {secret.substr(1), 0600, "fewer than 32 bytes"},
        {secret + " more", 0600, "not printable ASCII"},
        {"", 0600, "fewer than 32 bytes"},
    };
    for (const auto& c : refused) {
        const host::HostResult<std::string> token = ReadToken(Write(c.bytes, c.mode));
        ASSERT_FALSE(token) << c.says;
        EXPECT_NE(token.Error().reason.find(c.says), std::string::npos) << token.Error().reason;
        EXPECT_EQ(token.Error().reason.find(secret.substr(0, 20)), std::string::npos) << "the secret is shown";
    }
    EXPECT_FALSE(ReadToken(folder_ / "missing"));
    // A folder exists and can be opened, but it is no token file and has to give an error like the
    // missing path.
    EXPECT_FALSE(ReadToken(folder_));
}

}  // namespace
}  // namespace tolvane::serve
