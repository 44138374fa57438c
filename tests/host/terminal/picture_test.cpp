// The caller's screen page by page, and its pictures read back pixel by pixel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "cli_support.h"
#include "png_pixels.h"
#include "host/terminal/screen_pictures.h"

namespace {

namespace fs = std::filesystem;
using tolvane::host::terminal::PageRecorder;
using namespace tolvane::testing;

// Checks how printed output is cut into pages and how such pages become PNG files. A PageRecorder
// is fed through Print, PutChar and SetColor and gives back a list of page strings, in which
// colour codes and clear screens have become ANSI sequences. Page strings are then rendered, and
// the decoded picture is compared by its size and by the set of colours in single cells. The file
// tests work in a fresh temporary folder, so that a listing shows just what was left there.
const std::string kClear = "\x1b[2J\x1b[H";

// A page that shows nothing is dropped, but its colour is not: the 0x02 between two clears
// survives as \x1b[0;1;32;40m in front of the next page's clear. With "\x0C\x0C" no page shows
// anything, and one empty string remains.
TEST(PageRecorder, StartsAPageAtEachClearScreen) {
    const struct {
        const char* what;
        std::vector<std::string> printed;  // one Print each; a lone "\x74" is SetColor 0x74
        std::vector<std::string> pages;
    } cases[] = {
        {"a page for each clear", {"\x0C" "one\x0C", "two"}, {kClear + "one", kClear + "two"}},
        {"the colour goes on to the next page", {"\x74", "a\x0C" "b"},
         {"\x1b[0;31;47m" "a", "\x1b[0;31;47m" + kClear + "b"}},
        {"codes and line ends alone show nothing", {"\x0C\x02\n\x13\x09\x0C", "x"}, {"\x1b[0;1;32;40m" + kClear + "x"}},
        {"text before the first clear is a page", {"a\x0C"}, {"a"}},
        {"a run that shows nothing is one blank page", {"\x0C\x0C"}, {""}},
    };
    for (const auto& c : cases) {
        PageRecorder recorder;
        for (const std::string& piece : c.printed) {
            // 0x74 is also the letter t, so a case here cannot print a lone "t" as text.
            if (piece == "\x74") recorder.SetColor(0x74);
            else recorder.Print(piece);
        }
        EXPECT_EQ(recorder.Pages(), c.pages) << c.what;
    }
}

TEST(PageRecorder, PutCharClearsLikePrint) {
    PageRecorder recorder;
    recorder.Print("a");
    recorder.PutChar('\x0C');
    recorder.PutChar('b');
    EXPECT_EQ(recorder.Pages(), (std::vector<std::string>{"a", kClear + "b"}));
}

TEST(PagePictures, NamesOnePageFileAndSeveralByNumber) {
    EXPECT_EQ(tolvane::host::terminal::PageFiles("out.png", 1), std::vector<fs::path>{"out.png"});
    // The number starts at 1 and goes between the stem and the extension; a name without an
    // extension gets it at the end.
    EXPECT_EQ(tolvane::host::terminal::PageFiles("d/out.png", 3),
              (std::vector<fs::path>{"d/out-1.png", "d/out-2.png", "d/out-3.png"}));
    EXPECT_EQ(tolvane::host::terminal::PageFiles("shot", 2), (std::vector<fs::path>{"shot-1", "shot-2"}));
}

TEST(PagePictures, DrawsEightyColumnsOfTheEightBySixteenFont) {
    // Red on light grey, then 85 glyphs: the renderer wraps after column 80.
    const Picture picture = DecodePicture(
        tolvane::host::terminal::RenderPage("\x1b[0;31;47mAB\x1b[0;1;34;40m\r\n" + std::string(85, '\xDB')).OrThrow());
    ASSERT_TRUE(picture.Loaded());
    EXPECT_EQ(picture.width, 640);
    // AB takes row 0, and the 85 blocks fill the 80 cells of row 1 and 5 cells of row 2.
    EXPECT_EQ(picture.height, 3 * kCellHeight);
    EXPECT_EQ(picture.CellColours(0, 0), (std::set<Rgb>{kRed, kLightGrey}));
    EXPECT_EQ(picture.CellColours(0, 2), std::set<Rgb>{kBlack}) << "nothing drawn past the text";
    // 0xDB is the full block: a cell all in its colour.
    EXPECT_EQ(picture.CellColours(1, 79), std::set<Rgb>{kLightBlue});
    // 85 - 80 = 5 blocks wrap, so column 4 holds the last one and column 5 stays bare.
    EXPECT_EQ(picture.CellColours(2, 4), std::set<Rgb>{kLightBlue});
    EXPECT_EQ(picture.CellColours(2, 5), std::set<Rgb>{kBlack});
}

class PictureFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // name is usable only after the call.
        std::string pattern = (fs::temp_directory_path() / "tolvane-picture-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no set order, so they are sorted before a test
        // compares them.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(PictureFilesTest, WritesEachPageAsItsOwnPicture) {
    const auto files = tolvane::host::terminal::WritePictures(dir_ / "run.png", {"one", "two\r\nrows"}).OrThrow();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"run-1.png", "run-2.png"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadPicture(files[0]).height, kCellHeight);
    EXPECT_EQ(ReadPicture(files[1]).height, 2 * kCellHeight);
}

TEST_F(PictureFilesTest, APageThatCannotBeWrittenLeavesNoPictureBehind) {
    fs::create_directory(dir_ / "run-2.png");  // the second page's name is taken by a folder
    EXPECT_FALSE(tolvane::host::terminal::WritePictures(dir_ / "run.png", {"one", "two"}));
    // The first page's name was free, yet run-1.png must not stay once the second page fails.
    EXPECT_EQ(Entries(), std::vector<std::string>{"run-2.png"});
    const auto missing = tolvane::host::terminal::WritePictures(dir_ / "missing" / "run.png", {"one"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error().systemError, ENOENT);
    EXPECT_EQ(missing.Error().reason,
              "cannot write the picture " + (dir_ / "missing" / "run.png").string() + ": No such file or directory");
}

}  // namespace
