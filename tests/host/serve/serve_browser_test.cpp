// `tolvane serve` as a sysop meets it: pages loaded by headless Chromium and
// requests made by an HTTP client, against a server the test starts on the
// loopback address and always stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include <httplib.h>

#include "cli_support.h"
#include "png_pixels.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHostile = "<script>alert(1)</script>";
const std::string kHostileEscaped = "&lt;script&gt;alert(1)&lt;/script&gt;";
const fs::path kChromium = "/usr/bin/chromium";

// Every entry of `dir` with its bytes (a folder's as empty), to tell that
// nothing in it changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        const std::string key = entry.path().string() + " mode " + std::to_string(status.st_mode);
        entries[key] = entry.is_regular_file() ? ReadBytes(entry.path()) : "";
    }
    return entries;
}

// The outcome column of the audit's CSV, by caller.
std::map<std::string, std::string> AuditOutcomes(const std::string& csv) {
    std::map<std::string, std::string> outcomes;
    const std::vector<std::string> lines = Lines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (std::size_t k = 0; k < line.size(); ++k) {
            const char c = line[k];
            if (c == '"' && quoted && k + 1 < line.size() && line[k + 1] == '"') field += '"', ++k;
            else if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.push_back(field), field.clear();
            else field += c;
        }
        fields.push_back(field);
        outcomes[fields[0]] = fields[10];
    }
    return outcomes;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ServeTest : public InitialisedBbsTest {
protected:
    ServeTest() : InitialisedBbsTest("tolvane-serve") {}

    void SetUp() override {
        InitialisedBbsTest::SetUp();
        if (!fs::exists(kChromium)) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
                FAIL() << kChromium << " is missing: install Debian's chromium (build.sh does)";
            GTEST_SKIP() << kChromium << " is missing";
        }
        profile_ = base_ / "chromium-profile";
        fs::create_directories(profile_);
    }

    // Starts `tolvane serve` with `args` after DIR; true once it listens.
    bool StartServer(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"serve", bbs_.string()};
        command.insert(command.end(), args.begin(), args.end());
        server_ = std::make_unique<RunningProgram>(command);
        return server_->WaitForError("tolvane: serving");
    }
    // Stops the server; what it said on stderr.
    std::string StopServer() {
        server_->Kill();
        const std::string said = server_->Wait().err;
        server_.reset();
        return said;
    }

    ProgramResult Browse(const std::vector<std::string>& what) {
        std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                                         "--user-data-dir=" + profile_.string(), "--window-size=1280,1100"};
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.insert(args.end(), what.begin(), what.end());
        ChildSetup setup;
        setup.program = kChromium;
        return RunningProgram(args, setup).Wait(std::chrono::seconds(60));
    }
    std::string Dom(const std::string& path) {
        const ProgramResult dom = Browse({"--dump-dom", url_ + path});
        EXPECT_EQ(dom.status, 0) << dom.err;
        return dom.out;
    }
    Picture Screenshot(const std::string& path, const fs::path& file) {
        const ProgramResult shot = Browse({"--screenshot=" + file.string(), url_ + path});
        EXPECT_EQ(shot.status, 0) << shot.err;
        return ReadPicture(file);
    }

    fs::path profile_;
    std::string url_;
    std::unique_ptr<RunningProgram> server_;
};

// A page that shows something: many pixels away from the background, in
// several colours.
void ExpectNotBlank(const Picture& picture, const std::string& what) {
    ASSERT_TRUE(picture.Loaded()) << what;
    std::set<Rgb> colours;
    std::size_t inked = 0;
    const Rgb background = picture.At(picture.width - 1, picture.height - 1);
    for (int y = 0; y < picture.height; y += 2)
        for (int x = 0; x < picture.width; x += 2) {
            const Rgb pixel = picture.At(x, y);
            colours.insert(pixel);
            if (pixel != background) ++inked;
        }
    EXPECT_GE(colours.size(), 5u) << what;
    EXPECT_GT(inked, static_cast<std::size_t>(picture.width * picture.height / 4 / 50)) << what;
}

TEST_F(ServeTest, EveryPageInABrowserShowsTheFiguresOfTheCommandsAndChangesNothing) {
    // A raise with its message and history, and a caller with a hostile name.
    ASSERT_EQ(RunTolvane({"run", bbs_.string(), "--user", "Ann Upload", "--no-pause", "--screen", "plain"}).status, 0);
    Sql(bbs_ / "bbs.db", "INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, "
                         "kb_uploaded, minutes_left) VALUES ('" + kHostile + "', 20, 1, 50, 1, 10, 30)");
    const ProgramResult audit = RunTolvane({"audit", bbs_.string(), "--format", "csv"});
    ASSERT_EQ(audit.status, 0) << audit.err;
    const std::map<std::string, std::string> outcomes = AuditOutcomes(audit.out);
    ASSERT_EQ(outcomes.size(), 7u);
    const auto dryRunPicture = base_ / "dry-run.png";
    ASSERT_EQ(RunTolvane({"run", bbs_.string(), "--user", "Sam Sample", "--dry-run", "--no-pause", "--screen", "plain",
                          "--picture", dryRunPicture.string()})
                  .status,
              0);
    const std::map<std::string, std::string> before = Snapshot(bbs_);

    const int port = FreePort("127.0.0.1");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(StartServer({"--listen", "127.0.0.1:" + std::to_string(port)}));
    url_ = "http://127.0.0.1:" + std::to_string(port);

    // The overview counts the callers per outcome as the audit does.
    const std::string overview = Dom("/");
    EXPECT_NE(overview.find("<span id=\"callers-count\">7</span>"), std::string::npos) << overview;
    for (const auto& [label, outcome] : std::map<std::string, std::string>{{"raised", "raise"}, {"lowered", "lower"},
                                                                           {"kept", "keep"}}) {
        std::size_t expected = 0;
        for (const auto& [name, its] : outcomes) expected += its == outcome;
        EXPECT_NE(overview.find("data-label=\"" + label + "\" data-value=\"" + std::to_string(expected) + "\""),
                  std::string::npos)
            << label << " " << expected;
    }
    // The findings are check's own: its summary, and a row for each finding.
    const ProgramResult check = RunTolvane({"check", bbs_.string(), "--format", "text"});
    const std::string summary = Lines(check.out).empty() ? "" : Lines(check.out).back();
    EXPECT_NE(overview.find("<p>" + summary), std::string::npos) << summary << "\n" << overview;
    const std::size_t warnings = std::stoul(summary.substr(summary.find(", ") + 2));
    std::size_t rows = 0;
    for (std::size_t at = overview.find("<tr class=\"warning\">"); at != std::string::npos;
         at = overview.find("<tr class=\"warning\">", at + 1))
        ++rows;
    EXPECT_EQ(rows, warnings) << overview;
    EXPECT_NE(overview.find("Ann Upload"), std::string::npos) << "the last level changes";

    // The callers page lists each caller with the audit's outcome; the
    // hostile name is text, in the page and in its links.
    const std::string callers = Dom("/callers");
    for (const auto& [name, outcome] : outcomes) {
        const std::string shownName = name == kHostile ? kHostileEscaped : name;
        EXPECT_NE(callers.find("data-name=\"" + shownName + "\" data-outcome=\"" + outcome + "\""), std::string::npos)
            << shownName;
    }
    EXPECT_EQ(callers.find("<script"), std::string::npos);
    EXPECT_NE(callers.find(">" + kHostileEscaped + "</a>"), std::string::npos);
    // Ordered by Kbytes over, the most over first: Sam (400 over) before Ann.
    const std::string byKbytes = Dom("/callers?sort=kbytes&order=asc&outcome=lower");
    EXPECT_EQ(Count(byKbytes, "data-outcome=\"lower\""), static_cast<std::size_t>(std::count_if(
        outcomes.begin(), outcomes.end(), [](const auto& entry) { return entry.second == "lower"; })));
    EXPECT_EQ(Count(byKbytes, "data-outcome=\"raise\""), 0u);
    const std::string searched = Dom("/callers?name=sAM");
    EXPECT_NE(searched.find("<span id=\"matching\">1</span>"), std::string::npos);
    EXPECT_NE(searched.find("data-name=\"Sam Sample\""), std::string::npos);

    const std::string sam = Dom("/caller?name=sam%20sample");
    EXPECT_NE(sam.find("id=\"kbytes\">400 over<"), std::string::npos) << sam;
    EXPECT_NE(sam.find("id=\"kb-to-upload\">80<"), std::string::npos);
    EXPECT_NE(sam.find("id=\"files\">10 over<"), std::string::npos);
    EXPECT_NE(sam.find("data-outcome=\"lower\">lowered to 19, minutes +17<"), std::string::npos);
    EXPECT_NE(sam.find("Why: both the Kbyte and the file ratio are exceeded."), std::string::npos);
    const std::string ann = Dom("/caller?name=Ann%20Upload");
    EXPECT_NE(ann.find("class=\"mark change\""), std::string::npos) << "the level plot";
    EXPECT_NE(ann.find("data-value=\"20\""), std::string::npos);
    EXPECT_NE(ann.find("19 \xE2\x86\x92 20"), std::string::npos) << "the history's row";
    EXPECT_NE(ann.find("class=\"message\""), std::string::npos);
    const std::string hostile = Dom("/caller?name=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    EXPECT_NE(hostile.find("<h1 id=\"caller-name\">" + kHostileEscaped + "</h1>"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.find("<script"), std::string::npos);

    const std::string history = Dom("/history");
    EXPECT_NE(history.find("<span id=\"raised\">1</span>"), std::string::npos);
    EXPECT_NE(history.find("class=\"mark raise\""), std::string::npos);
    EXPECT_NE(Dom("/history?from=2000-01-01&to=2000-01-02").find("<span id=\"raised\">0</span>"), std::string::npos);
    EXPECT_NE(Dom("/policy").find("SECURITY1"), std::string::npos);

    ExpectNotBlank(Screenshot("/", base_ / "overview.png"), "the overview");
    ExpectNotBlank(Screenshot("/caller?name=Sam%20Sample", base_ / "caller.png"), "the caller's page");

    httplib::Client client("127.0.0.1", port);
    // The caller's screen is the picture a dry run of the caller draws.
    const httplib::Result screen = client.Get("/caller/screen.png?name=Sam%20Sample");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->status, 200);
    EXPECT_EQ(screen->get_header_value("Content-Type"), "image/png");
    EXPECT_TRUE(screen->body == ReadBytes(dryRunPicture)) << "the screen differs from the dry run's picture";
    // The downloads are the audit's own.
    const httplib::Result csv = client.Get("/callers.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->body, audit.out);
    const httplib::Result json = client.Get("/callers.json?only=changes");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->body, RunTolvane({"audit", bbs_.string(), "--format", "json", "--only", "changes"}).out);
    // A policy preview counts the callers the proposal changes as the audit does.
    std::string ini = ReadBytes(bbs_ / "pex" / "TOLVANE.INI");
    const std::size_t tier = ini.find("SECURITY1 = 20");
    ASSERT_NE(tier, std::string::npos) << ini;
    ini.replace(tier, 14, "SECURITY1 = 25");
    WriteBytes(base_ / "proposal.ini", ini);
    const ProgramResult proposal = RunTolvane({"audit", bbs_.string(), "--ini", (base_ / "proposal.ini").string()});
    const std::string counted = "changes the outcome of ";
    const std::size_t count = proposal.out.find(counted);
    ASSERT_NE(count, std::string::npos) << proposal.out;
    const std::string changed =
        proposal.out.substr(count + counted.size(), proposal.out.find(' ', count + counted.size()) - count - counted.size());
    const httplib::Result preview = client.Post("/policy", httplib::Params{{"ini", ini}, {"limits", ""}});
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200) << preview->body;
    EXPECT_NE(preview->body.find("<span id=\"changed\">" + changed + "</span>"), std::string::npos);
    const httplib::Result badIni = client.Post("/policy", httplib::Params{{"ini", "SECURITY9 = 1\n"}});
    ASSERT_TRUE(badIni);
    EXPECT_EQ(badIni->status, 400);
    EXPECT_NE(badIni->body.find("unknown key"), std::string::npos);

    // Safety: scripts forbidden, unknown paths 404, bodies capped.
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    const httplib::Result unknown = client.Get("/etc/passwd");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    const httplib::Result huge = client.Post("/policy", std::string((1 << 20) + 1, 'a'), "text/plain");
    EXPECT_TRUE(!huge || huge->status == 413);
    const httplib::Result badQuery = client.Get("/callers?sort=secret");
    ASSERT_TRUE(badQuery);
    EXPECT_EQ(badQuery->status, 400);
    const httplib::Result rebound = client.Get("/callers", {{"Host", "evil.example:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403) << "a site resolved to 127.0.0.1 reads the callers";
    EXPECT_EQ(rebound->body.find("Sam Sample"), std::string::npos);
    const httplib::Result nobody = client.Get("/caller?name=Nobody");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->status, 404);

    const std::string said = StopServer();
    EXPECT_NE(said.find("tolvane: GET /callers 200"), std::string::npos) << said;
    EXPECT_EQ(said.find("alert"), std::string::npos) << "a name asked for is not logged";
    EXPECT_TRUE(Snapshot(bbs_) == before) << "the BBS directory changed";
}

TEST_F(ServeTest, AnotherAddressNeedsATokenThatEveryRequestCarries) {
    const ProgramResult refused = RunTolvane({"serve", bbs_.string(), "--listen", "127.0.0.2:0"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("only with --token-file"), std::string::npos) << refused.err;

    const std::string token = "s3cret-s3cret-s3cret-s3cret-s3cret-42";
    const fs::path tokenFile = base_ / "token";
    WriteBytes(tokenFile, token + "\n");
    ::chmod(tokenFile.c_str(), 0644);
    const ProgramResult readable = RunTolvane({"serve", bbs_.string(), "--listen", "127.0.0.2:0", "--token-file",
                                               tokenFile.string()});
    EXPECT_EQ(readable.status, 1);
    EXPECT_NE(readable.err.find("mode 0600"), std::string::npos) << readable.err;
    EXPECT_EQ(readable.err.find(token), std::string::npos);
    ::chmod(tokenFile.c_str(), 0600);

    const int port = FreePort("127.0.0.2");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(StartServer({"--listen", "127.0.0.2:" + std::to_string(port), "--token-file", tokenFile.string()}));
    url_ = "http://127.0.0.2:" + std::to_string(port);
    EXPECT_NE(Dom("/callers").find("log in first"), std::string::npos) << "the browser without the token";

    httplib::Client client("127.0.0.2", port);
    for (const char* path : {"/", "/callers", "/callers.csv", "/caller?name=Sam%20Sample", "/caller/screen.png?name=Sam%20Sample", "/history", "/policy", "/nowhere"}) {
        const httplib::Result response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 401) << path;
        EXPECT_EQ(response->body.find("Sam Sample"), std::string::npos) << path;
    }
    const httplib::Result wrong = client.Get("/", {{"Authorization", "Bearer " + token.substr(1)}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    const httplib::Result bearer = client.Get("/callers", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
    EXPECT_NE(bearer->body.find("Sam Sample"), std::string::npos);

    const httplib::Result badLogin = client.Post("/login", httplib::Params{{"token", "guess"}});
    ASSERT_TRUE(badLogin);
    EXPECT_EQ(badLogin->status, 403);
    const httplib::Result login = client.Post("/login", httplib::Params{{"token", token}});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    const httplib::Result withCookie = client.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200);
    EXPECT_EQ(withCookie->body.find(token), std::string::npos) << "a page shows the token";

    const std::string said = StopServer();
    EXPECT_EQ(said.find(token), std::string::npos) << "the log shows the token";
}

}  // namespace
}  // namespace tolvane::testing
