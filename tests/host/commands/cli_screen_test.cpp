// End to end: the caller's screen as a BBS terminal takes it, its pictures,
// and dry runs, on temporary BBS directories made with `tolvane init`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "png_pixels.h"
#include "host/terminal/screen_pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using namespace std::string_literals;

const std::string kSam = "Sam Sample";
const std::string kClear = "\x1b[2J\x1b[H";

class CliScreenTest : public InitialisedBbsTest {
protected:
    CliScreenTest() : InitialisedBbsTest("tolvane-screen") {}

    ProgramResult Run(const std::vector<std::string>& extra, const fs::path& bbs) {
        std::vector<std::string> args = {"run", bbs.string(), "--user", kSam, "--no-pause"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTolvane(args);
    }
    ProgramResult Run(const std::vector<std::string>& extra) { return Run(extra, bbs_); }

    fs::path PictureFile(const char* name) const { return base_ / name; }
    fs::path Db() const { return bbs_ / "bbs.db"; }

    // Every folder and file of a BBS directory with its bytes.
    static std::string DirectoryState(const fs::path& dir) {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            entries.push_back(fs::relative(entry.path(), dir).string() + "=" +
                              (entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>"));
        std::sort(entries.begin(), entries.end());
        std::string state;
        for (const std::string& entry : entries) state += entry + "\n";
        return state;
    }

    // What a run saved for Sam: level, minutes and his messages.
    static std::string SavedState(const fs::path& bbs) {
        const fs::path db = bbs / "bbs.db";
        return SqlText(db, "SELECT security_level || '|' || minutes_left FROM users WHERE name = 'Sam Sample'") +
               SqlText(db, "SELECT group_concat(subject || '|' || body, ';') FROM messages");
    }

};

// The SGR sequence of a PC attribute on a BBS terminal, spelled out.
std::string Sgr(const char* codes) { return "\x1b[0;"s + codes + "m"; }

TEST_F(CliScreenTest, BbsScreenIsTheStreamABbsTerminalTakes) {
    const ProgramResult run = Run({"--screen", "bbs"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(kClear, 0), 0u) << "the run starts with a clear screen";
    // The Kbyte totals row: code bytes as SGR sequences, CP437 bytes as they are.
    const std::string row = "\xB3     " + Sgr("1;32;40") + "Your Downloads Are  " + Sgr("1;37;40") + " :  1500 " +
                            Sgr("1;32;40") + "Kbyte    Your Uploads Are " + Sgr("1;37;40") + ":   200 " +
                            Sgr("1;32;40") + "Kbyte    " + Sgr("1;34;40") + "\xB3 ";
    EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\xBA\r\n\xC8"), std::string::npos) << "a new line is CR LF";
    EXPECT_NE(run.out.find(Sgr("31;47") + "TOLVANE "), std::string::npos);
    for (std::size_t at = run.out.find('\n'); at != std::string::npos; at = run.out.find('\n', at + 1))
        ASSERT_EQ(run.out[at - 1], '\r') << "a bare line feed at byte " << at;
    EXPECT_EQ(run.out.find("\xE2\x94"), std::string::npos) << "box glyphs converted to UTF-8";
    for (const char code : {'\x01', '\x02', '\x03', '\x04', '\x06', '\x07', '\x09', '\x0C', '\x13'})
        EXPECT_EQ(run.out.find(code), std::string::npos) << "a code byte went out as it is: " << int{code};
}

TEST_F(CliScreenTest, DemoPictureShowsTheBoxAsATerminalDrawsIt) {
    const fs::path file = PictureFile("demo.png");
    const ProgramResult demo = RunTolvane({"demo", "--dir", (base_ / "demo").string(), "--screen", "bbs", "--no-pause",
                                           "--picture", file.string()});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const Picture picture = ReadPicture(file);
    ASSERT_TRUE(picture.Loaded());
    EXPECT_EQ(picture.width, 640);

    // As many rows as the plain screen shows lines.
    const ProgramResult plain = Run({"--screen", "plain", "--dry-run"});
    const auto lines = Lines(plain.out);
    const auto shown = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
    ASSERT_EQ(picture.TextRows(), shown);
    ASSERT_EQ(picture.height, picture.TextRows() * kCellHeight);

    // The right edge stands in column 79 of every row: a stroke that meets
    // the cell's top or bottom, as only box glyphs do, and nothing in column 80.
    for (int row = 0; row < picture.TextRows(); ++row) {
        const Rgb background = row < 3 ? kLightGrey : kBlack;
        EXPECT_TRUE(picture.InkOnLine(row, 78, 0, background) || picture.InkOnLine(row, 78, 15, background))
            << "no edge in column 79 of row " << row + 1;
        EXPECT_FALSE(picture.InkOnLine(row, 77, 0, background) && picture.InkOnLine(row, 77, 15, background))
            << "an edge in column 78 of row " << row + 1;
        EXPECT_EQ(picture.CellColours(row, 79).size(), 1u) << "something drawn in column 80 of row " << row + 1;
    }
    // "TOLVANE" in the title row, columns 43 to 49: attribute 0x74.
    for (int column = 42; column < 49; ++column)
        EXPECT_EQ(picture.CellColours(1, column), (std::set<Rgb>{kRed, kLightGrey})) << "column " << column + 1;
    EXPECT_EQ(picture.CellColours(1, 0), (std::set<Rgb>{kBlue, kLightGrey}));

    // The page of the stream printed on stdout renders as the same picture.
    const std::size_t title = demo.out.find("TOLVANE");
    ASSERT_NE(title, std::string::npos);
    const std::size_t pageStart = demo.out.rfind(kClear, title);
    const std::size_t pageEnd = demo.out.find(kClear, title);
    ASSERT_NE(pageEnd, std::string::npos);
    const Picture fromStdout =
        DecodePicture(tolvane::host::terminal::RenderPage(demo.out.substr(pageStart, pageEnd - pageStart)).OrThrow());
    EXPECT_EQ(fromStdout.height, picture.height);
    EXPECT_TRUE(fromStdout.rgb == picture.rgb) << "stdout's stream draws another picture";

    // A dry run of the demo draws the caller the same picture.
    const fs::path dryFile = PictureFile("demo-dry.png");
    ASSERT_EQ(RunTolvane({"demo", "--dir", (base_ / "demo-dry").string(), "--dry-run", "--no-pause", "--picture",
                          dryFile.string()})
                  .status,
              0);
    EXPECT_EQ(ReadBytes(dryFile), ReadBytes(file));
}

TEST_F(CliScreenTest, APictureForEachPageBetweenClearScreens) {
    // A command-line word: the module shows its notice, waits, and clears
    // the screen before the box.
    const ProgramResult run = Run({"--screen", "raw", "--picture", PictureFile("run.png").string(), "--", "word"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(PictureFile("run.png")));
    const Picture notice = ReadPicture(PictureFile("run-1.png"));
    const Picture box = ReadPicture(PictureFile("run-2.png"));
    ASSERT_TRUE(notice.Loaded() && box.Loaded());
    EXPECT_FALSE(fs::exists(PictureFile("run-3.png"))) << "the clear after the box starts no page";
    EXPECT_EQ(notice.TextRows(), 1);
    EXPECT_EQ(notice.CellColours(0, 0), (std::set<Rgb>{kLightCyan, kBlack})) << "the notice's C";
    EXPECT_EQ(box.CellColours(0, 0), (std::set<Rgb>{kBlue, kLightGrey})) << "the title's corner heads the new page";
    EXPECT_NE(run.err.find("  picture         " + PictureFile("run-2.png").string() + "\n"), std::string::npos) << run.err;
}

TEST_F(CliScreenTest, DryRunChangesNothingAndTellsWhatARunWouldSave) {
    const std::string before = DirectoryState(bbs_);
    const ProgramResult dry = Run({"--screen", "plain", "--dry-run", "--picture", PictureFile("next.png").string()});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(DirectoryState(bbs_), before);
    for (const std::string& said : {
             "tolvane: dry run of TOLVANE for Sam Sample on node 1; nothing was saved, a real run would give:\n"s,
             "  security level  20 -> 19\n"s,
             "  minutes left    45 -> 62\n"s,
             "  message posted  \"You exceeded your Ratio\" to Sam Sample in area 1\n"s,
             "  file written    " + (bbs_ / "system" / "USERDOES.1").string() + " (20 bytes)\n",
             " node 1: TOLVANE: Sam Sample Degraded to sec.level 19\n"s,
         })
        EXPECT_NE(dry.err.find(said), std::string::npos) << "missing: " << said << "\n" << dry.err;
    EXPECT_EQ(dry.err.find("MSGTMP"), std::string::npos) << "the body was posted, so no MSGTMP is left";

    // The real run shows the caller the same picture and saves what the
    // dry run said; a picture changes nothing of what it saves.
    const ProgramResult real = Run({"--screen", "plain", "--picture", PictureFile("real.png").string()});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(ReadBytes(PictureFile("real.png")), ReadBytes(PictureFile("next.png")));
    ASSERT_EQ(RunTolvane({"init", (base_ / "plain").string()}).status, 0);
    ASSERT_EQ(Run({"--screen", "plain"}, base_ / "plain").status, 0);
    EXPECT_EQ(SavedState(bbs_), SavedState(base_ / "plain"));
    EXPECT_EQ(SavedState(bbs_).rfind("19|62", 0), 0u) << SavedState(bbs_);
}

TEST_F(CliScreenTest, PictureThatCannotBeWrittenIsAnErrorAndSavesNothing) {
    fs::create_directory(PictureFile("taken-2.png"));  // the box page's name is a folder
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool moduleRan;
    } cases[] = {
        {"no such folder", {"--picture", (base_ / "missing" / "p.png").string()}, false},
        {"a folder as the file", {"--picture", base_.string()}, false},
        {"a page's file cannot be made", {"--picture", PictureFile("taken.png").string(), "--", "word"}, true},
    };
    const std::string dbBefore = ReadBytes(Db());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--screen", "raw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = Run(args);
        EXPECT_EQ(run.status, 1) << c.what;
        ASSERT_EQ(Lines(run.err).size(), 1u) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find("cannot write the picture"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.empty(), !c.moduleRan) << c.what;
        EXPECT_EQ(ReadBytes(Db()), dbBefore) << c.what;
    }
    EXPECT_FALSE(fs::exists(PictureFile("taken-1.png"))) << "a page of a failed picture was left";
}

TEST_F(CliScreenTest, BbsScreenWaitsForEnterOnAnyStandardInput) {
    // The caller's connection is no terminal: in bbs mode each 0x09 reads
    // the Enter from it all the same, and only there, unless --no-pause.
    const fs::path keys = base_ / "keys";
    WriteBytes(keys, "\r\n\r\n");
    const struct {
        std::vector<std::string> args;
        bool reads;
    } cases[] = {
        {{"--screen", "bbs"}, true},
        {{"--screen", "bbs", "--no-pause"}, false},
        {{"--screen", "plain"}, false},
        {{"--screen", "raw"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", bbs_.string(), "--user", kSam, "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunningProgram program(args, {}, keys);
        const ProgramResult run = program.Wait();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(program.InputRead() > 0, c.reads) << c.args.back();
    }
}

}  // namespace
