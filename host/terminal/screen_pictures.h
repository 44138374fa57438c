// Pictures of what the caller saw: each page of the caller's screen (what
// stood on it before a clear screen) drawn as a BBS terminal draws it, 80
// columns of the CP437 8x16 font, one PNG file a page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/terminal/screen.h"

namespace tolvane::host::terminal {

// Takes the caller's screen as the module draws it and keeps each page as
// the stream a BBS terminal would receive for it.
class PageRecorder : public terminal::ScreenOutput {
public:
    PageRecorder();

    void Print(std::string_view text) override;
    void PutChar(char character) override;
    void SetColor(std::uint8_t attribute) override;
    void ResetColor() override;

    // The pages that show anything, in order; a run that shows nothing
    // gives one blank page, so that a picture asked for is always made.
    std::vector<std::string> Pages() const;

private:
    struct Page {
        std::string stream;
        bool shown = false;  // a glyph was drawn on it
    };

    void StartPage();
    void Show(std::string_view text);

    std::vector<Page> pages_;
    terminal::Screen screen_;
};

// The PNG image of one page's stream, rendered through libansilove; fails
// when it cannot be rendered.
HostResult<std::string> RenderPage(std::string_view bbsStream);

// Where the pages go: FILE itself for one page, FILE-1.png, FILE-2.png ...
// (the stem of FILE with the page number) for several.
std::vector<std::filesystem::path> PageFiles(const std::filesystem::path& file, std::size_t pages);

// Renders and writes every page; fails, leaving none of the files it wrote,
// when one cannot be rendered or written.
HostResult<std::vector<std::filesystem::path>> WritePictures(const std::filesystem::path& file,
                                                             const std::vector<std::string>& pages);

}  // namespace tolvane::host::terminal
