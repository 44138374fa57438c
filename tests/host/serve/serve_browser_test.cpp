// `tolvane serve` as a sysop meets it: pages loaded by headless Chromium and
// requests made by an HTTP client, against a server the test starts on the
// loopback address and always stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <httplib.h>

#include "cli_support.h"
#include "devtools_browser.h"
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

// A text as an HTML attribute of the web view holds it.
std::string HtmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '"') escaped += "&quot;";
        else if (c == '\'') escaped += "&#39;";
        else escaped += c;
    }
    return escaped;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A server the test starts on the loopback address and always stops.
// A TCP connection to 127.0.0.1:`port` from the loopback address `from`
// (all of 127.0.0.0/8 is this machine's), sending by hand what a client
// that misbehaves sends.
class RawClient {
public:
    RawClient(const std::string& from, int port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{}, server{};
        local.sin_family = server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& bytes) {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the server has sent by now, without waiting.
    std::string Received() {
        std::string bytes;
        char block[4096];
        for (ssize_t got; (got = ::recv(fd_, block, sizeof block, MSG_DONTWAIT)) > 0;)
            bytes.append(block, static_cast<std::size_t>(got));
        return bytes;
    }
    // What the server sends first, waiting for it at most `limit`.
    std::string Answer(std::chrono::milliseconds limit) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return "";
        return Received();
    }
    // Everything the server sends until it closes the connection.
    std::string AnswerToTheEnd(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string bytes;
        char block[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return bytes;
            const ssize_t got = ::recv(fd_, block, sizeof block, 0);
            if (got <= 0) return bytes;
            bytes.append(block, static_cast<std::size_t>(got));
        }
    }
    bool Connected() const { return connected_; }

private:
    int fd_;
    bool connected_ = false;
};

// The program and its module copied where any user may run them, with the
// web server beside the module, where `tolvane serve` looks for it.
fs::path CopyServerProgram(const fs::path& dir) {
    // The module where the program under test finds its own, as the build tree places it.
    const fs::path module = (fs::path(TolvaneProgram()).parent_path() /
                             fs::relative(TOLVANE_MODULE_PATH, fs::path(TOLVANE_PROGRAM_PATH).parent_path()))
                                .lexically_normal();
    const ProgramCopy copy = CopyProgramAndModule(dir, module);
    const fs::path server = copy.module.parent_path() / "tolvane-serve";
    fs::copy_file(module.parent_path() / "tolvane-serve", server);
    fs::permissions(server, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return copy.program;
}

class ServerTest : public InitialisedBbsTest {
protected:
    explicit ServerTest(std::string folderPrefix) : InitialisedBbsTest(std::move(folderPrefix)) {
        // Debian's httplib sends without MSG_NOSIGNAL: a request the server
        // refuses before reading it all (an over-long POST) would end the
        // whole test program by SIGPIPE instead of failing the send.
        ::signal(SIGPIPE, SIG_IGN);
    }

    // Starts `tolvane serve` on a free port of 127.0.0.1 (unless `args`
    // name the address), with `args` after DIR, under `setup`, run by the
    // words of `wrapper` when there are any; true once it listens.
    bool StartServer(const std::vector<std::string>& args, const ChildSetup& setup = {},
                     const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> serve = {"serve", bbs_.string()};
        serve.insert(serve.end(), args.begin(), args.end());
        if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
            port_ = FreePort("127.0.0.1");
            serve.insert(serve.end(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
            url_ = "http://127.0.0.1:" + std::to_string(port_);
        }
        ChildSetup started = setup;
        started.endsWithStarter = true;
        std::vector<std::string> command = serve;
        if (!wrapper.empty()) {
            command.assign(wrapper.begin() + 1, wrapper.end());
            command.push_back(setup.program ? setup.program->string() : TolvaneProgram());
            command.insert(command.end(), serve.begin(), serve.end());
            started.program = wrapper.front();
        }
        server_ = std::make_unique<RunningProgram>(command, started);
        return server_->WaitForError("tolvane: serving");
    }
    // Stops the server; what it said on stderr.
    std::string StopServer() {
        server_->Kill();
        const std::string said = server_->Wait().err;
        server_.reset();
        return said;
    }

    int port_ = 0;
    std::string url_;
    std::unique_ptr<RunningProgram> server_;
};

class ServeTest : public ServerTest {
protected:
    ServeTest() : ServerTest("tolvane-serve") {}

    void SetUp() override {
        ServerTest::SetUp();
        if (!fs::exists(kChromium)) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
                FAIL() << kChromium << " is missing: install Debian's chromium (build.sh does)";
            GTEST_SKIP() << kChromium << " is missing";
        }
        profile_ = base_ / "chromium-profile";
        fs::create_directories(profile_);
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

    ASSERT_TRUE(StartServer({}));
    const int port = port_;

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
    EXPECT_NE(sam.find("id=\"kb-to-upload\">81<"), std::string::npos);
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
    // The callers page takes the downloads' only= and lists the callers they list.
    for (const std::string only : {"all", "changes", "at-risk"}) {
        const httplib::Result page = client.Get("/callers?only=" + only);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << only << ": " << page->body;
        std::vector<std::string> listed;
        const std::string mark = "data-name=\"";
        for (std::size_t at = page->body.find(mark); at != std::string::npos; at = page->body.find(mark, at)) {
            at += mark.size();
            listed.push_back(page->body.substr(at, page->body.find('"', at) - at));
        }
        std::vector<std::string> downloaded;
        for (const std::string& line :
             Lines(RunTolvane({"audit", bbs_.string(), "--format", "json", "--only", only}).out))
            downloaded.push_back(HtmlEscaped(nlohmann::json::parse(line)["name"].get<std::string>()));
        std::sort(listed.begin(), listed.end());
        std::sort(downloaded.begin(), downloaded.end());
        EXPECT_EQ(listed, downloaded) << only;
        EXPECT_FALSE(only != "all" && listed.size() == outcomes.size()) << only << " lists every caller";
    }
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
    // The scheme is a name in any case.
    for (const char* scheme : {"Bearer ", "bearer ", "BEARER "}) {
        const httplib::Result bearer = client.Get("/callers", {{"Authorization", scheme + token}});
        ASSERT_TRUE(bearer) << scheme;
        EXPECT_EQ(bearer->status, 200) << scheme;
        EXPECT_NE(bearer->body.find("Sam Sample"), std::string::npos) << scheme;
    }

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


// Headless Chromium sends the policy form as a sysop would: the text of
// TOLVANE.INI as `init` writes it (CR LF line ends) goes back as it came.
TEST_F(ServeTest, ThePolicyFormSendsBackTheIniAsItIsAndKeepsEachProposalForTheNext) {
    const std::string ini = ReadBytes(bbs_ / "pex" / "TOLVANE.INI");
    ASSERT_NE(ini.find("\r\n"), std::string::npos) << "init writes CR LF";
    // The callers a proposal without level 19's row strands there, as the audit reads it.
    const std::string limits = "level,time_limit,free_download_kb,ratio_percent\r\n"
                               "20,60,0,50\r\n30,70,0,50\r\n40,90,0,50\r\n50,120,0,50\r\n100,240,0,0\r\n";
    WriteBytes(base_ / "limits.csv", limits);
    std::size_t stranded = 0;
    for (const std::string& line :
         Lines(RunTolvane({"audit", bbs_.string(), "--limits", (base_ / "limits.csv").string(), "--format", "json"}).out))
        stranded += line.find("\"outcome\":\"lower\"") != std::string::npos &&
                    line.find("\"new_level\":19") != std::string::npos;
    ASSERT_GT(stranded, 0u);

    ASSERT_TRUE(StartServer({}));
    DevToolsBrowser browser(kChromium, profile_);
    ASSERT_TRUE(browser.Ready());
    ASSERT_TRUE(browser.Open(url_ + "/policy"));
    const auto iniShown = [&] { return browser.Evaluate("document.querySelector('textarea[name=ini]').value"); };
    std::string lineFeeds = ini;  // a textarea's value holds its line ends as LF
    std::erase(lineFeeds, '\r');
    EXPECT_EQ(iniShown(), lineFeeds);

    // Sent unchanged, it is today's policy: it changes nobody.
    ASSERT_TRUE(browser.EvaluateAndWaitForPage("document.querySelector('form button').click()"));
    EXPECT_EQ(browser.Evaluate("document.title"), "Policy preview - tolvane")
        << browser.Evaluate("document.body.innerText");
    EXPECT_EQ(browser.Evaluate("document.getElementById('changed').textContent"), "0");
    EXPECT_EQ(browser.Evaluate("document.getElementById('no-limits-row')"), nullptr);

    // The next proposal starts from this one; a level left without a row is named.
    EXPECT_EQ(iniShown(), lineFeeds) << "the proposal's form holds its TOLVANE.INI";
    std::string edited = limits;
    std::erase(edited, '\r');
    browser.Evaluate("document.querySelector('textarea[name=limits]').value = " + nlohmann::json(edited).dump());
    ASSERT_TRUE(browser.EvaluateAndWaitForPage("document.querySelector('form button').click()"));
    EXPECT_EQ(browser.Evaluate("document.querySelector('#no-limits-row li[data-level=\"19\"]').dataset.callers"),
              std::to_string(stranded))
        << browser.Evaluate("document.body.innerText");
    EXPECT_EQ(browser.Evaluate("document.querySelector('textarea[name=limits]').value"), edited)
        << "another proposal keeps the edits";
    EXPECT_EQ(iniShown(), lineFeeds);
}

// A page of another site that sends a form to the web view gets no answer
// of it: the browser names that site in the request's Origin.
TEST_F(ServeTest, AFormSentFromAPageOfAnotherSiteIsRefused) {
    ASSERT_TRUE(StartServer({}));
    httplib::Server other;
    const std::string page = "<!DOCTYPE html><html><body><form method=\"post\" action=\"" + url_ +
                             "/policy\"><input name=\"ini\" value=\"SECURITY1 = 25\"><input name=\"limits\" "
                             "value=\"\"><button>Send</button></form></body></html>";
    other.Get("/", [&](const httplib::Request&, httplib::Response& response) { response.set_content(page, "text/html"); });
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    std::thread serving([&] { other.listen_after_bind(); });
    DevToolsBrowser browser(kChromium, profile_);
    ASSERT_TRUE(browser.Ready());
    ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(otherPort) + "/"));
    ASSERT_TRUE(browser.EvaluateAndWaitForPage("document.querySelector('form button').click()"));
    const nlohmann::json shown = browser.Evaluate("document.body.innerText");
    EXPECT_NE(shown.dump().find("Error 403"), std::string::npos) << shown;
    EXPECT_NE(shown.dump().find("another site"), std::string::npos) << shown;
    EXPECT_EQ(shown.dump().find("changes the outcome"), std::string::npos) << shown;
    other.stop();
    serving.join();
    EXPECT_NE(StopServer().find("tolvane: POST /policy 403"), std::string::npos);
}

// `tolvane serve` against clients that misbehave, over real connections;
// no browser needed.
class ServeConnectionTest : public ServerTest {
protected:
    ServeConnectionTest() : ServerTest("tolvane-serve-connections") {}
};

TEST_F(ServeConnectionTest, SlowClientsHoldNoWorkerAndCannotKeepANormalRequestWaiting) {
    ASSERT_TRUE(StartServer({}));
    // 300 clients that send the start of a request and then nothing: half
    // from one address, half from 30 others.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawClient>(i < 150 ? "127.0.0.2" : "127.0.0." + std::to_string(3 + i % 30), port_));
        ASSERT_TRUE(slow.back()->Send("GET /callers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n")) << i;
    }
    // A client that sends a header line a second, never idle for long.
    RawClient dribbling("127.0.0.40", port_);
    ASSERT_TRUE(dribbling.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

    // A normal request is answered all the same, at once.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(8);
    client.set_read_timeout(8);
    const httplib::Result callers = client.Get("/callers");
    ASSERT_TRUE(callers) << "a normal request was left unanswered";
    EXPECT_EQ(callers->status, 200);
    EXPECT_NE(callers->body.find("Sam Sample"), std::string::npos);

    // One address keeps 10 connections; the rest of its 150 were turned away.
    std::size_t refused = 0;
    for (int i = 0; i < 150; ++i) refused += slow[i]->Received().starts_with("HTTP/1.1 503");
    EXPECT_EQ(refused, 140u);
    for (int i = 150; i < 300; ++i) EXPECT_EQ(slow[i]->Received(), "") << "client " << i << " was answered";

    // However steadily it sends, a request must arrive whole within 10 s.
    std::string late;
    for (int second = 0; second < 20 && late.empty(); ++second) {
        ASSERT_TRUE(dribbling.Send("X-More: 1\r\n"));
        late = dribbling.Answer(std::chrono::seconds(1));
    }
    EXPECT_TRUE(late.starts_with("HTTP/1.1 408")) << late;
    EXPECT_NE(late.find("did not arrive whole within 10 s"), std::string::npos) << late;
    EXPECT_TRUE(slow[299]->AnswerToTheEnd(std::chrono::seconds(20)).starts_with("HTTP/1.1 408"));
    const std::string said = StopServer();
    EXPECT_NE(said.find("tolvane: refused: 503 too many connections from one address"), std::string::npos) << said;
}

TEST_F(ServeConnectionTest, WhenEveryPlaceIsTakenTheRequestThatWaitedLongestMakesRoom) {
    ASSERT_TRUE(StartServer({}));
    // 512 slow clients, 8 from each of 64 addresses, the first of them the oldest.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 512; ++i) {
        slow.push_back(std::make_unique<RawClient>("127.0.1." + std::to_string(i / 8), port_));
        ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << i;
    }
    // The one place is taken from the first, not refused to the newcomer.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(8);
    client.set_read_timeout(8);
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string first = slow.front()->AnswerToTheEnd(std::chrono::seconds(8));
    EXPECT_TRUE(first.starts_with("HTTP/1.1 503")) << first;
    EXPECT_NE(first.find("the request that had waited longest gave way"), std::string::npos) << first;
    EXPECT_EQ(slow.back()->Received(), "");
}

TEST_F(ServeConnectionTest, ClientsThatReadNothingOfTheirAnswersTakeNoMoreThanTheirShareOfTheWorkers) {
    // Enough callers that an audit (10 MB) fills the buffers of a client that does not read it.
    Sql(bbs_ / "bbs.db", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                         "INSERT INTO users SELECT 'Caller ' || i, 20, i, i * 10, 1, 1, 30 FROM n");
    ASSERT_TRUE(StartServer({}));
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<RawClient>("127.0.0.2", port_, 4096));
        ASSERT_TRUE(stalled.back()->Send("GET /callers.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // The first of them has its answer begun: a worker writes to it.
    ASSERT_TRUE(stalled.front()->Answer(std::chrono::seconds(30)).starts_with("HTTP/1.1 200"));
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(8);
    client.set_read_timeout(8);
    const httplib::Result overview = client.Get("/");
    ASSERT_TRUE(overview) << "the workers were all taken by one address";
    EXPECT_EQ(overview->status, 200);
}

TEST_F(ServeConnectionTest, APortThatAnotherServerHoldsIsTaken) {
    ASSERT_TRUE(StartServer({}));
    // A second web view on the same port, as two instances of the service on its default address.
    const ProgramResult second =
        RunTolvaneWithin(std::chrono::seconds(30), {"serve", bbs_.string(), "--listen", "127.0.0.1:" + std::to_string(port_)});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("cannot listen on http://127.0.0.1:" + std::to_string(port_) +
                              "/: the address is not this machine's, or the port is taken"),
              std::string::npos)
        << second.err;
    // The first goes on serving.
    httplib::Client client("127.0.0.1", port_);
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // And as for another program's port.
    httplib::Server other;
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    const ProgramResult taken = RunTolvaneWithin(std::chrono::seconds(30),
                                                 {"serve", bbs_.string(), "--listen", "127.0.0.1:" + std::to_string(otherPort)});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("the port is taken"), std::string::npos) << taken.err;
}

TEST_F(ServeConnectionTest, ARequestThatNamesTwoHostsOrCarriesAFormOfAnotherSiteIsRefused) {
    ASSERT_TRUE(StartServer({}));
    for (const std::string hosts : {"Host: 127.0.0.1\r\nHost: evil.example", "Host: evil.example\r\nHost: 127.0.0.1"}) {
        RawClient client("127.0.0.1", port_);
        ASSERT_TRUE(client.Send("GET /callers HTTP/1.1\r\n" + hosts + "\r\nConnection: close\r\n\r\n"));
        const std::string answer = client.AnswerToTheEnd(std::chrono::seconds(30));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
        EXPECT_NE(answer.find("names its Host more than once"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Sam Sample"), std::string::npos) << answer;
    }
    const std::string self = "http://127.0.0.1:" + std::to_string(port_);
    const struct {
        httplib::Headers headers;
        int status;
    } forms[] = {
        {{{"Origin", self}}, 200},
        {{{"Referer", self + "/policy"}}, 200},
        {{}, 200},  // a program, not a page
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Referer", "http://evil.example/page"}}, 403},
    };
    httplib::Client client("127.0.0.1", port_);
    for (const auto& form : forms) {
        const httplib::Result sent = client.Post("/policy", form.headers, "ini=&limits=level%2Ctime_limit%2Cfree_download_kb%2Cratio_percent%0D%0A20%2C60%2C0%2C50",
                                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, form.status) << (form.headers.empty() ? "" : form.headers.begin()->second);
        EXPECT_EQ(sent->body.find("another site") != std::string::npos, form.status == 403);
    }
}

// The web view as the packaged service runs it: as a user of its own, who
// may read the BBS directory but not write it, the directory's files on a
// file system it sees read-only, and bbs.db in WAL mode.
class ServeReadOnlyTest : public ServerTest {
protected:
    ServeReadOnlyTest() : ServerTest("tolvane-serve-read-only") {}

    void SetUp() override {
        ServerTest::SetUp();
        // A run leaves history and a message; WAL mode stays in the file.
        ASSERT_EQ(RunTolvane({"run", bbs_.string(), "--user", "Ann Upload", "--no-pause", "--screen", "plain"}).status, 0);
        Sql(bbs_ / "bbs.db", "PRAGMA journal_mode=WAL");
        ASSERT_FALSE(fs::exists(bbs_ / "bbs.db-wal"));
    }

    // Every page answers as on a directory it could write.
    void ExpectEveryPageServed() {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60);
        for (const char* path : {"/", "/callers", "/callers?sort=kbytes", "/callers.csv", "/caller?name=Sam%20Sample",
                                 "/caller/screen.png?name=Sam%20Sample", "/history", "/policy"}) {
            const httplib::Result page = client.Get(path);
            ASSERT_TRUE(page) << path;
            EXPECT_EQ(page->status, 200) << path << "\n" << page->body;
        }
        const httplib::Result preview =
            client.Post("/policy", httplib::Params{{"ini", ReadBytes(bbs_ / "pex" / "TOLVANE.INI")}, {"limits", ""}});
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->status, 200) << preview->body;
    }
};

TEST_F(ServeReadOnlyTest, AsAUserOfItsOwnItServesEveryPageAndJudgesWritesForTheDirectorysOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: running the web view as another user needs root";
    fs::permissions(base_, fs::perms::all);
    ASSERT_EQ(::system(("chmod -R a+rX '" + bbs_.string() + "'").c_str()), 0);
    ChildSetup nobody;
    nobody.user = 65534;
    nobody.program = CopyServerProgram(base_ / "program");
    ASSERT_TRUE(StartServer({}, nobody));
    ExpectEveryPageServed();
    httplib::Client client("127.0.0.1", port_);
    const httplib::Result overview = client.Get("/");
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->body.find("nobody may not"), std::string::npos) << overview->body;
    EXPECT_EQ(overview->body.find("chown nobody"), std::string::npos) << overview->body;
    EXPECT_NE(overview->body.find("id=\"whose-view\" data-owner=\"root\" data-viewer=\"nobody\""), std::string::npos)
        << overview->body;
    EXPECT_NE(overview->body.find("0 errors"), std::string::npos) << overview->body;
}

TEST_F(ServeReadOnlyTest, OnAReadOnlyFileSystemItServesEveryPage) {
    const std::vector<std::string> readOnly = ReadOnlyMountWords(bbs_);
    if (readOnly.empty()) GTEST_SKIP() << "skipped: this machine gives no mount namespace to mount the directory read-only in";
    ASSERT_TRUE(StartServer({}, {}, readOnly));
    ExpectEveryPageServed();
    httplib::Client client("127.0.0.1", port_);
    const httplib::Result overview = client.Get("/");
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->body.find("may not write"), std::string::npos) << overview->body;
}
}  // namespace
}  // namespace tolvane::testing
