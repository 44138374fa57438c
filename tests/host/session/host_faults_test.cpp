// End to end: the host under hostile files, full disks, planted links and
// odd command lines. Each case starts from a fresh `tolvane init`; whatever
// goes wrong, nothing of the BBS directory may be lost, cut or overwritten,
// and no run may hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "json_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tolvane::testing;
using namespace std::chrono_literals;

// The 39 bytes that follow the template in a posted body. When the template is missing or cannot
// be read, they are the whole body.
const std::string kTrailer = "\r\n\r\n \xC4\xC4\xC4 TOLVANE V3.00 ratio keeper \xC4\xC4\xC4";
const std::string kSam = "Sam Sample";
// 16 MiB, or 16777216 bytes, the number the error line names. Template and tear line count towards
// it together.
constexpr std::uint64_t kBodyLimit = 16u * 1024u * 1024u;

// Every file under `root` with its bytes (a link as "-> target").
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Sorted by relative name, so two snapshots compare equal whatever order the folders are
    // listed in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        // Links are asked about first because is_regular_file follows them and would read the
        // target's bytes instead. FIFOs and folders match neither branch, so a snapshot does not
        // block on a FIFO.
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = ReadBytes(entry.path());
    }
    return files;
}

// Makes a small limit act as a full disk for the child: a write that would take a file past it
// fails with "File too large".
ChildSetup FileSizeLimit(std::uint64_t bytes) {
    ChildSetup setup;
    setup.fileSizeLimit = bytes;
    return setup;
}

// base_ holds the BBS directory made by init and, beside it, the traces, links, FIFOs and outside
// files a test plants. Tests start the host through Run and pass a failed result to
// ExpectFailedRun, which also checks the database. Whatever lies in base_ but not in bbs_ is
// outside the BBS directory for the host.
class HostFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvane-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        bbs_ = base_ / "bbs";
        const ProgramResult init = RunTolvane({"init", bbs_.string()});
        ASSERT_EQ(init.status, 0) << init.err;
    }
    void TearDown() override {
        std::error_code error;
        // The error code keeps a missing file from throwing here, which would leave base_ behind.
        fs::permissions(bbs_ / "pex" / "TOLVANE.INI", fs::perms::owner_all, error);
        fs::remove_all(base_);
    }

    fs::path Db() const { return bbs_ / "bbs.db"; }

    std::vector<std::string> RunArgs(const std::string& user, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"run", bbs_.string(), "--user", user, "--screen", "plain", "--no-pause"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Every run here is bounded: a run that hangs is killed and fails the case.
    ProgramResult Run(const std::string& user, const std::vector<std::string>& extra = {},
                      const ChildSetup& setup = {}) {
        const ProgramResult run = RunTolvaneWithin(20s, RunArgs(user, extra), setup);
        EXPECT_FALSE(run.timedOut) << "the run hung";
        return run;
    }

    // Sam's row and the message base as `tolvane init` left them.
    void ExpectNothingSaved() {
        // A run that saves lowers Sam's level and posts a message, so the values from init show
        // that nothing was written.
        EXPECT_EQ(SqlInteger(Db(), "SELECT security_level FROM users WHERE name = 'Sam Sample'"), 20);
        EXPECT_EQ(SqlInteger(Db(), "SELECT minutes_left FROM users WHERE name = 'Sam Sample'"), 45);
        EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM messages"), 0);
    }
    // Status 1 is a run that failed, where 2 is a refused command line. Use it only while no run
    // of the test has saved, since it expects the values from init. The ASSERT leaves this helper
    // alone: with a wrong number of lines the checks below it are skipped and the test goes on.
    void ExpectFailedRun(const ProgramResult& run, const std::string& says) {
        EXPECT_EQ(run.status, 1) << run.err;
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        ExpectNothingSaved();
    }
    // Mode 000 keeps a file from anyone but root, so a root test runs the
    // program as nobody, over a directory nobody may use. The build tree may
    // lie where nobody cannot reach (a checkout under /root), so nobody runs
    // a copy of the program and module from there, the module beside the
    // program as check finds it and named in `runExtra` for a run.
    ChildSetup Unprivileged(std::vector<std::string>& runExtra) {
        ChildSetup setup;
        // Without root the mode already keeps the test's own user out, so the default setup is
        // enough and runExtra stays as it was.
        if (::geteuid() != 0) return setup;
        setup.user = 65534;
        // mkdtemp made base_ with mode 0700, so nobody could not even enter it.
        fs::permissions(base_, fs::perms::all);
        // Capital X gives the execute bit to folders and to files that already have one. This
        // opens everything under the BBS directory, so a test must take permissions away after
        // calling Unprivileged, not before.
        EXPECT_EQ(::system(("chmod -R a+rwX '" + bbs_.string() + "'").c_str()), 0);
        const ProgramCopy copy = CopyProgramAndModule(base_ / "program", TOLVANE_MODULE_PATH);
        setup.program = copy.program;
        runExtra = {"--module", copy.module.string()};
        return setup;
    }
    std::string LastBody() { return SqlText(Db(), "SELECT body FROM messages ORDER BY id DESC"); }

    fs::path base_;
    fs::path bbs_;
};

TEST_F(HostFaultTest, OutputOntoTheBbsDirectoryOrAFifoIsRefusedBeforeAnythingRuns) {
    ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0644), 0);
    fs::create_symlink(Db(), base_ / "link-to-db");
    fs::create_hard_link(bbs_ / "pex" / "TOLVANE.INI", base_ / "hard-link-to-ini");
    fs::create_directories(base_ / "folder");
    // Links that lead into the directory, dangling ones included: a write
    // through them would create the file they name.
    fs::remove(bbs_ / "system" / "ratio.up");
    // Two of these need more than one look at the link: to-link reaches the directory only through
    // to-journal, and the relative target counts from base_, where the link lies, not from the
    // working directory.
    const std::pair<const char*, fs::path> links[] = {
        {"to-journal", bbs_ / "bbs.db-journal"},     {"to-template", bbs_ / "system" / "ratio.up"},
        {"to-msgtmp", bbs_ / "msgtmp" / "7"},        {"to-hook", bbs_ / "actions" / "RATIO_UP"},
        {"to-new", bbs_ / "new.txt"},                {"to-link", base_ / "to-journal"},
        {"to-folder", bbs_},                         {"relative", fs::path("bbs") / "tolvane.conf"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, base_ / name);
    // Beside plain paths there is one with ".." in it and a hard link, whose path says nothing
    // about the file it shares with TOLVANE.INI. The FIFO, the folder and /dev/null lie outside
    // the directory and are refused for not being regular files.
    const std::vector<std::string> targets = {
        (bbs_ / "tolvane.conf").string(),
        (bbs_ / "actions" / "RATIO_UP").string(),
        (bbs_ / "trace.jsonl").string(),
        (base_ / "to-journal").string(),
        (base_ / "to-template").string(),
        (base_ / "to-msgtmp").string(),
        (base_ / "to-hook").string(),
        (base_ / "to-new").string(),
        (base_ / "to-link").string(),
        (base_ / "to-folder" / "trace.jsonl").string(),
        (base_ / "relative").string(),
        Db().string(),
        (bbs_ / "bbs.db-journal").string(),
        (bbs_ / "bbs.db-wal").string(),
        (bbs_ / "pex" / "TOLVANE.INI").string(),
        (bbs_ / "pex" / ".." / "pex" / "TOLVANE.INI").string(),
        (bbs_ / "system" / "ratio.dwn").string(),
        (bbs_ / "system" / "USERDOES.1").string(),
        (bbs_ / "msgtmp" / "1" / "MSGTMP").string(),
        (bbs_ / "logs" / "host.log").string(),
        (base_ / "link-to-db").string(),
        (base_ / "hard-link-to-ini").string(),
        (base_ / "fifo").string(),
        (base_ / "folder").string(),
        "/dev/null",
    };
    // Taken after ratio.up was removed, so a refused command that creates it through a link shows
    // up as a new entry.
    const auto before = Snapshot(bbs_);
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const ProgramResult run = Run(kSam, {"--trace", target});
        EXPECT_EQ(run.status, 2) << run.err;
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("--trace"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << "the module ran";
        // Compared after each target, so a change is reported under the path that caused it.
        EXPECT_EQ(Snapshot(bbs_), before);
    }
    // The links to-template and to-new dangle: ratio.up was removed above and new.txt was not
    // created. A write through either would add a file to the snapshot.
    for (const char* link : {"to-template", "to-new", "relative"}) {
        SCOPED_TRACE(link);
        const fs::path target = base_ / link;
        const ProgramResult picture = Run(kSam, {"--picture", target.string()});
        EXPECT_EQ(picture.status, 2) << picture.err;
        EXPECT_NE(picture.err.find("--picture"), std::string::npos) << picture.err;
        const ProgramResult audit = RunTolvaneWithin(20s, {"audit", bbs_.string(), "--output", target.string()});
        EXPECT_EQ(audit.status, 2) << audit.err;
        EXPECT_NE(audit.err.find("--output"), std::string::npos) << audit.err;
        EXPECT_EQ(Snapshot(bbs_), before);
    }
    // A trace beside the BBS directory is still taken.
    const ProgramResult beside = Run(kSam, {"--trace", (base_ / "trace.jsonl").string()});
    // This run succeeds and changes bbs.db, so it has to come after the last comparison with the
    // snapshot.
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_FALSE(ReadBytes(base_ / "trace.jsonl").empty());
}

TEST_F(HostFaultTest, AuditReportsOntoTheBbsDirectoryAndFifosAreRefused) {
    // The report replaces its file whole, so bbs.db named here would be gone.
    ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0644), 0);
    const auto before = Snapshot(bbs_);
    for (const fs::path& target : {Db(), bbs_ / "pex" / "TOLVANE.INI", base_ / "fifo"}) {
        SCOPED_TRACE(target.string());
        const ProgramResult audit = RunTolvaneWithin(20s, {"audit", bbs_.string(), "--output", target.string()});
        // Opening a FIFO for writing waits until someone opens it for reading, and nobody does
        // here. An audit that simply opened its output would sit there until the 20 s are over.
        EXPECT_FALSE(audit.timedOut);
        EXPECT_EQ(audit.status, 2) << audit.err;
        EXPECT_NE(audit.err.find("--output"), std::string::npos) << audit.err;
        EXPECT_EQ(Snapshot(bbs_), before);
    }
    const ProgramResult fifoIni = RunTolvaneWithin(20s, {"audit", bbs_.string(), "--ini", (base_ / "fifo").string()});
    EXPECT_FALSE(fifoIni.timedOut) << "the audit waited on a FIFO";
    // An input that cannot be read is a failure of the audit, status 1; the refused output paths
    // above are errors of the command line, status 2.
    EXPECT_EQ(fifoIni.status, 1) << fifoIni.err;
    EXPECT_NE(fifoIni.err.find("not a regular file"), std::string::npos) << fifoIni.err;
}

TEST_F(HostFaultTest, AnOutputLinkToAPipeADeviceOrAFifoIsRefusedAndStaysALink) {
    // A link to a descriptor (as /dev/stdout is, when stdout is a pipe)
    // leads to a pipe without a name of its own to land on.
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of the programs started below, so they can reach the pipe only
    // through the link.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0644), 0);
    // The path names this process by number. /proc/self would mean the child once the child
    // follows the link, and there the descriptor is not this pipe.
    const std::map<std::string, std::string> links = {
        {"to-descriptor", "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(pipeEnds[1])},
        {"to-fifo", (base_ / "fifo").string()},
        {"to-null", "/dev/null"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, base_ / name);
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        const std::string link = (base_ / name).string();
        // All three commands run, in this order, while the array is filled. The checks on the link
        // below therefore see what is left after the last of them.
        const struct {
            const char* option;
            ProgramResult result;
        } outputs[] = {
            {"--output", RunTolvaneWithin(20s, {"audit", bbs_.string(), "--output", link})},
            {"--picture", Run(kSam, {"--picture", link})},
            {"--trace", Run(kSam, {"--trace", link})},
        };
        for (const auto& output : outputs) {
            SCOPED_TRACE(output.option);
            EXPECT_EQ(output.result.status, 2) << output.result.err;
            EXPECT_NE(output.result.err.find(std::string(output.option) + " "), std::string::npos)
                << output.result.err;
            EXPECT_NE(output.result.err.find("not a regular file"), std::string::npos) << output.result.err;
            // Putting a finished file in place by renaming it would replace the link itself and
            // leave its target untouched, so the link and where it leads are both checked.
            ASSERT_TRUE(fs::is_symlink(base_ / name)) << "the link was replaced";
            EXPECT_EQ(fs::read_symlink(base_ / name).string(), target);
        }
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // "-" is stdout.
    const ProgramResult toStdout = RunTolvaneWithin(20s, {"audit", bbs_.string(), "--output", "-"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_NE(toStdout.out.find(kSam), std::string::npos) << toStdout.out;
    EXPECT_FALSE(fs::exists("-"));
}

TEST_F(HostFaultTest, AReportThatCannotBeWrittenSaysWhy) {
    const ProgramResult audit =
        RunTolvaneWithin(20s, {"audit", bbs_.string(), "--output", (base_ / "report.txt").string()}, FileSizeLimit(64));
    EXPECT_EQ(audit.status, 1) << audit.err;
    EXPECT_NE(audit.err.find("cannot write the report: File too large"), std::string::npos) << audit.err;
    // A failed report leaves no file behind, not even its first 64 bytes.
    EXPECT_FALSE(fs::exists(base_ / "report.txt"));
}

TEST_F(HostFaultTest, TraceWhoseWritesFailSavesNothing) {
    // The disk fills under the trace: the run's trace is part of the run.
    const ProgramResult run = Run(kSam, {"--trace", (base_ / "trace.jsonl").string()}, FileSizeLimit(2048));
    // The limit is on the size of any file the run writes, so the word in the error line shows
    // that the trace was what stopped it.
    ExpectFailedRun(run, "trace");
}

TEST_F(HostFaultTest, BodyThatCannotBeWrittenWholeIsNeverPosted) {
    // A template of 2 MiB onto a disk that takes 1 MiB: the module's writes
    // into MSGTMP fail part of the way.
    WriteBytes(bbs_ / "system" / "ratio.dwn", std::string(2 * 1024 * 1024, 'x'));
    // 2 MiB is far below kBodyLimit, so this failure comes from the writes and not from the limit
    // on bodies.
    const ProgramResult run = Run(kSam, {}, FileSizeLimit(1024 * 1024));
    ExpectFailedRun(run, "could not write the whole message body");
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM messages"), 0);
}

TEST_F(HostFaultTest, BodiesAreSizedInSixtyFourBitsUpToTheLimit) {
    const fs::path ratioDown = bbs_ / "system" / "ratio.dwn";
    // Just under the limit with the tear line: stored whole.
    const std::string large(kBodyLimit - kTrailer.size(), '\xB0');
    // The template has 16777216 - 39 = 16777177 bytes; with the 39 of the tear line the body is
    // exactly kBodyLimit, which is still accepted.
    WriteBytes(ratioDown, large);
    ASSERT_EQ(Run(kSam).status, 0);
    EXPECT_EQ(SqlInteger(Db(), "SELECT length(body) FROM messages"), static_cast<std::int64_t>(kBodyLimit));
    EXPECT_EQ(LastBody(), large + kTrailer);
}

TEST_F(HostFaultTest, BodyAboveTheLimitFailsTheRunAndNeverFillsTheDisk) {
    const fs::path ratioDown = bbs_ / "system" / "ratio.dwn";
    const fs::path trace = base_ / "trace.jsonl";
    // The first size passes the limit only with the tear line: 16777178 + 39 = 16777217. The
    // second passes it by itself, and 3 GiB is more than a signed 32-bit size can hold.
    for (const std::uint64_t size : {kBodyLimit - kTrailer.size() + 1, kBodyLimit + 1, std::uint64_t{3} << 30}) {
        SCOPED_TRACE(size);
        {
            // Emptied first, so that the bytes of the template init wrote are gone and the new
            // length is all hole.
            WriteBytes(ratioDown, "");
            fs::resize_file(ratioDown, size);  // sparse: the disk holds none of it
        }
        const ProgramResult run = Run(kSam, {"--trace", trace.string()});
        ExpectFailedRun(run, "limit of 16777216 bytes");
        // The file may be gone after the failure, and file_size throws for a missing file, so
        // exists is asked first.
        EXPECT_FALSE(fs::exists(bbs_ / "msgtmp" / "1" / "MSGTMP") &&
                     fs::file_size(bbs_ / "msgtmp" / "1" / "MSGTMP") > kBodyLimit);
        // MSGTMP may be removed by now, so its size alone proves little. The trace still tells how
        // many bytes each write was granted, and their sum covers everything the module wrote in
        // the run.
        std::uint64_t taken = 0;
        for (const std::string& line : Lines(ReadBytes(trace))) {
            const json event = ParseJson(line);
            if (event["op"] == "WriteFile") taken += event["result"].get<std::uint64_t>();
        }
        EXPECT_LE(taken, kBodyLimit) << "the host took writes past the limit";
    }
}

TEST_F(HostFaultTest, AFifoOrDeviceIsAReadFailureNeverAWait) {
    const fs::path ratioDown = bbs_ / "system" / "ratio.dwn";
    // Lambdas without captures turn into plain function pointers. They return void, as an ASSERT
    // inside them requires.
    const struct {
        const char* what;
        void (*plant)(const fs::path&);
    } templates[] = {
        {"a FIFO", [](const fs::path& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"an endless device", [](const fs::path& p) { fs::remove(p); fs::create_symlink("/dev/zero", p); }},
        {"a folder", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }},
    };
    for (const auto& t : templates) {
        SCOPED_TRACE(t.what);
        // The run of the turn before lowered Sam and posted a message. Putting both back gives
        // each kind of template the same start.
        Sql(Db(), "UPDATE users SET security_level = 20, minutes_left = 45 WHERE name = 'Sam Sample';"
                  "DELETE FROM messages");
        t.plant(ratioDown);
        // An unreadable template is the module's to pass over: the caller
        // gets the tear line alone, as for a missing one.
        const ProgramResult run = Run(kSam);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(LastBody(), kTrailer);
        // The body file does not outlast a successful run, so the next caller on the node finds
        // none.
        EXPECT_FALSE(fs::exists(bbs_ / "msgtmp" / "1" / "MSGTMP"));
    }
}

TEST_F(HostFaultTest, AFifoAsTheLogIsPassedOverNeverWaitedOn) {
    const fs::path log = bbs_ / "logs" / "host.log";
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    for (const char* node : {"1", "1"}) {  // the node is free again for the next run
        const ProgramResult run = Run(kSam, {"--node", node});
        // A log that cannot be written costs only a warning; the run still succeeds and saves,
        // unlike one whose trace fails.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("tolvane: warning: could not write a line to " + log.string()), std::string::npos)
            << run.err;
    }
    // Two runs succeeded but there is one row: the second one changed no level and so added
    // nothing.
    EXPECT_EQ(SqlInteger(Db(), "SELECT count(*) FROM level_changes"), 1) << "the first run's lowering was saved";
}

TEST_F(HostFaultTest, SettingsFileThatExistsButCannotBeReadFailsTheRun) {
    const fs::path ini = bbs_ / "pex" / "TOLVANE.INI";
    const std::string settings = ReadBytes(ini);
    {
        fs::remove(ini);
        ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
        ExpectFailedRun(Run(kSam), "cannot read the settings file");
        fs::remove(ini);
        // The second case needs a regular file with good contents, so that its mode is the only
        // thing wrong with it.
        WriteBytes(ini, settings);
    }
    {
        std::vector<std::string> extra;
        const ChildSetup setup = Unprivileged(extra);
        fs::permissions(ini, fs::perms::none);
        const ProgramResult run = Run(kSam, extra, setup);
        ExpectFailedRun(run, "cannot read the settings file");
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    }
}

TEST_F(HostFaultTest, AFolderOfTheSettingsThatCannotBeSearchedFailsTheRunAndCheckSaysWhy) {
    std::vector<std::string> extra;
    const ChildSetup setup = Unprivileged(extra);
    const fs::path ini = bbs_ / "pex" / "TOLVANE.INI";
    // Without search permission on the folder the lookup itself is denied, so nobody can tell
    // whether the file exists. The run has to fail here and not go on as if there were no
    // settings.
    fs::permissions(bbs_ / "pex", fs::perms::none);
    const ProgramResult run = Run(kSam, extra, setup);
    ExpectFailedRun(run, "cannot look for " + ini.string() + ": Permission denied");
    const ProgramResult check = RunTolvaneWithin(20s, {"check", bbs_.string()}, setup);
    // Given back before the output is checked, and in time for TearDown, which could not empty the
    // folder otherwise.
    fs::permissions(bbs_ / "pex", fs::perms::all);
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(ini.string() + ": error: TOLVANE.INI cannot be read (Permission denied): every run "
                                            "fails, saving nothing; let the BBS user read it and search the folders "
                                            "it is in"),
              std::string::npos)
        << check.out;
    // That advice belongs to a file that is missing; this one exists and only cannot be reached.
    EXPECT_EQ(check.out.find("create it"), std::string::npos) << check.out;
}

TEST_F(HostFaultTest, ModuleThatIsNotARegularFileIsRefusedAtOnce) {
    // Loading a library opens it for reading, which on a FIFO waits for a writer that does not
    // come.
    ASSERT_EQ(::mkfifo((base_ / "module.so").c_str(), 0644), 0);
    for (const std::string& module : {(base_ / "module.so").string(), base_.string()}) {
        SCOPED_TRACE(module);
        const ProgramResult run = Run(kSam, {"--module", module});
        ExpectFailedRun(run, "not a regular file");
    }
}

TEST_F(HostFaultTest, BodyLeftByAKilledRunIsNeverPostedToTheNextCaller) {
    fs::create_directories(bbs_ / "msgtmp" / "1");
    WriteBytes(bbs_ / "msgtmp" / "1" / "MSGTMP", "the killed caller's private body");
    // With no template the body should be the tear line alone, so a single leftover byte would
    // show in the comparison below.
    fs::remove(bbs_ / "system" / "ratio.dwn");
    ASSERT_EQ(Run(kSam).status, 0);
    EXPECT_EQ(LastBody(), kTrailer);
}

TEST_F(HostFaultTest, LinksPlantedWhereTheHostWritesReachNothingElse) {
    const fs::path outside = base_ / "precious";
    WriteBytes(outside, "keep me");
    fs::remove(bbs_ / "system" / "USERDOES.1");
    // Opening this name for writing in the usual way would follow the link and cut the file
    // outside.
    fs::create_symlink(outside, bbs_ / "system" / "USERDOES.1");
    fs::create_directories(bbs_ / "msgtmp" / "1");
    fs::create_symlink(outside, bbs_ / "msgtmp" / "1" / "MSGTMP");
    const ProgramResult run = Run(kSam);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(outside), "keep me");
    // The link at MSGTMP does not spoil the message: the body is posted whole, made up of the
    // template and the tear line.
    EXPECT_EQ(LastBody(), ReadBytes(bbs_ / "system" / "ratio.dwn") + kTrailer);
    // The file that was not created costs only a warning, as the status of 0 above shows.
    EXPECT_NE(run.err.find("warning: did not create"), std::string::npos) << run.err;

    // The node's folder itself a link to a folder elsewhere: refused.
    fs::create_directories(base_ / "elsewhere");
    fs::create_directory_symlink(base_ / "elsewhere", bbs_ / "msgtmp" / "2");
    const ProgramResult linked = Run("Ann Upload", {"--node", "2"});
    EXPECT_EQ(linked.status, 1) << linked.err;
    EXPECT_NE(linked.err.find("is not a folder of its own"), std::string::npos) << linked.err;
    // The refusal comes before anything is written, so the folder behind the link stays empty.
    EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
}

TEST_F(HostFaultTest, NodeIsDecimalOnly) {
    // Leading zeros are allowed and change nothing, so 010 is 10. A sign, a blank, a prefix, an
    // exponent, an empty text, zero and a number beyond 32 bits are refused.
    const struct {
        const char* text;
        int node;  // 0: refused
    } cases[] = {
        {"010", 10}, {"7", 7}, {"0032767", 32767},
        {"0x10", 0}, {"1e1", 0}, {"+5", 0}, {"-1", 0}, {" 5", 0}, {"5 ", 0}, {"", 0}, {"000", 0}, {"99999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramResult run = Run("Dot Steady", {"--node", c.text});
        if (c.node == 0) {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(run.out.empty());
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // The line end belongs to the search: without it "on node 10" would also match node
            // 100.
            EXPECT_NE(run.err.find("on node " + std::to_string(c.node) + "\n"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::exists(bbs_ / "system" / ("USERDOES." + std::to_string(c.node))));
        }
    }
    EXPECT_FALSE(fs::exists(bbs_ / "system" / "USERDOES.8")) << "010 was read as octal";
    EXPECT_FALSE(fs::exists(bbs_ / "system" / "USERDOES.16")) << "0x10 was read as hexadecimal";
}

TEST_F(HostFaultTest, NamesAreEscapedAndLongNamesCut) {
    // A name that is not valid UTF-8 and one with a terminal command byte.
    Sql(Db(), "UPDATE users SET name = CAST(X'53616DFF' AS TEXT) WHERE name = 'Sam Sample';"
              "UPDATE users SET name = 'Ann' || char(155) || '2J' WHERE name = 'Ann Upload'");
    // Each pair holds the raw bytes and how they must be shown. char(155) is stored in UTF-8 as C2
    // 9B, hence two escapes for one character. The literal is split before "2J" because the 2
    // would otherwise be read as another digit of \x9B.
    for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
             {"Sam\xFF", "Sam\\xFF"}, {"Ann\xC2\x9B" "2J", "Ann\\xC2\\x9B2J"}}) {
        const ProgramResult run = Run(name);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("ran TOLVANE for " + shown + " on node 1"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(name), std::string::npos) << "the summary shows the name raw";
    }

    const std::string longName(100000, 'a');
    // No user has this name, so the run fails and its error line has to quote it.
    const ProgramResult run = Run(longName);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.err).size(), 1u);
    EXPECT_LT(run.err.size(), 600u) << "the error line echoes the whole name";
    // The cut name ends in an ellipsis inside the quotation marks, so a reader can see that it is
    // not whole.
    EXPECT_NE(run.err.find("aaaa…\""), std::string::npos) << run.err;
}

}  // namespace
