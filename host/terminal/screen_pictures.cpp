#include "host/terminal/screen_pictures.h"

#include <ansilove.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/base/host_error.h"
#include "host/base/lazy_library.h"

namespace tolvane::host::terminal {
namespace {

constexpr char kClearScreen = 0x0C;

// A byte that draws a glyph, as opposed to a code that takes no column.
bool DrawsGlyph(unsigned char byte) {
    return !(byte <= 0x07 || byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x13);
}

#define TOLVANE_TEXT(x) #x
#define TOLVANE_SONAME(major) "libansilove.so." TOLVANE_TEXT(major)

// libansilove, loaded only when a picture is asked for: it brings an image
// library with a long tail of codecs, which every other run of the program
// would load for nothing.
struct Ansilove {
    decltype(&ansilove_init) init = nullptr;
    decltype(&ansilove_ansi) ansi = nullptr;
    decltype(&ansilove_error) error = nullptr;
    decltype(&ansilove_clean) clean = nullptr;
};

void FindAnsiloveFunctions(const base::OpenedLibrary& library, Ansilove& functions) {
    library.Find("ansilove_init", functions.init);
    library.Find("ansilove_ansi", functions.ansi);
    library.Find("ansilove_error", functions.error);
    library.Find("ansilove_clean", functions.clean);
}

const Ansilove& LoadAnsilove() {
    static constexpr base::LibraryNames kAnsilove = {TOLVANE_SONAME(ANSILOVE_VERSION_MAJOR), "libansilove",
                                                                "cannot draw pictures"};
    return base::LoadOnce(kAnsilove, FindAnsiloveFunctions);
}

// The context's cleanup runs on every way out; the stream stays ours. Its
// failures are thrown, as the library's loading throws them, to RenderPage.
class AnsiloveContext {
public:
    AnsiloveContext() : library_(LoadAnsilove()) {
        std::memset(&context_, 0, sizeof context_);
        std::memset(&options_, 0, sizeof options_);
        if (library_.init(&context_, &options_) != 0) throw HostError("cannot start the picture renderer");
        initialised_ = true;
    }
    ~AnsiloveContext() {
        if (!initialised_) return;
        context_.buffer = nullptr;
        context_.length = 0;
        context_.maplen = 0;
        library_.clean(&context_);
    }
    AnsiloveContext(const AnsiloveContext&) = delete;
    AnsiloveContext& operator=(const AnsiloveContext&) = delete;

    std::string Render(std::string_view stream) {
        // The renderer only reads the buffer; it asks for a mutable one.
        std::string input(stream);
        context_.buffer = reinterpret_cast<std::uint8_t*>(input.data());
        context_.length = input.size();
        options_.columns = terminal::kScreenColumns;
        options_.font = ANSILOVE_FONT_CP437;
        options_.bits = 8;
        const int failed = library_.ansi(&context_, &options_);
        context_.buffer = nullptr;
        if (failed != 0 || context_.png.buffer == nullptr || context_.png.length <= 0)
            throw HostError(std::string("cannot render the picture: ") + library_.error(&context_));
        return std::string(reinterpret_cast<const char*>(context_.png.buffer),
                           static_cast<std::size_t>(context_.png.length));
    }

private:
    const Ansilove& library_;
    ansilove_ctx context_;
    ansilove_options options_;
    bool initialised_ = false;
};

Failure PictureFailure(const std::filesystem::path& target, int error) {
    return Failure{error, "cannot write the picture " + target.string() + ": " + std::strerror(error)};
}

// Writes `bytes` to a new file beside `target`, to be renamed into place.
HostResult<std::filesystem::path> WriteBeside(const std::filesystem::path& target, const std::string& bytes) {
    std::string pattern = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return PictureFailure(target, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) break;
        written += static_cast<std::size_t>(step);
    }
    const int writeError = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
    // mkstemp makes the file private; a picture gets the modes a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool closed = ::fchmod(fd, 0666 & ~mask) == 0 && ::close(fd) == 0;
    if (writeError != 0 || !closed) {
        const int error = writeError != 0 ? writeError : errno;
        ::unlink(pattern.c_str());
        return PictureFailure(target, error);
    }
    return std::filesystem::path(pattern);
}

}  // namespace

PageRecorder::PageRecorder()
    : screen_(terminal::ScreenMode::kBbs, [this](std::string_view bytes) { pages_.back().stream.append(bytes); }) {
    pages_.emplace_back();
}

void PageRecorder::Print(std::string_view text) {
    // A clear screen ends the page: the next one starts blank, the cursor
    // at home, in the colour the last one ended in.
    for (std::size_t clear; (clear = text.find(kClearScreen)) != std::string_view::npos;) {
        Show(text.substr(0, clear));
        StartPage();
        text.remove_prefix(clear + 1);
    }
    Show(text);
}

void PageRecorder::PutChar(char character) { Print(std::string_view(&character, 1)); }

void PageRecorder::SetColor(std::uint8_t attribute) { screen_.SetColor(attribute); }

void PageRecorder::ResetColor() { screen_.ResetColor(); }

std::vector<std::string> PageRecorder::Pages() const {
    std::vector<std::string> shown;
    for (const Page& page : pages_)
        if (page.shown) shown.push_back(page.stream);
    if (shown.empty()) shown.emplace_back();
    return shown;
}

void PageRecorder::StartPage() {
    const std::uint8_t attribute = screen_.Attribute();
    pages_.emplace_back();
    // The renderer starts each picture in the default colour.
    if (attribute != terminal::kDefaultAttribute) pages_.back().stream = terminal::BbsColorSequence(attribute);
    screen_.PutChar(kClearScreen);
}

void PageRecorder::Show(std::string_view text) {
    for (const char c : text)
        if (DrawsGlyph(static_cast<unsigned char>(c))) pages_.back().shown = true;
    screen_.Print(text);
}

HostResult<std::string> RenderPage(std::string_view bbsStream) {
    try {
        AnsiloveContext context;
        // An empty page is a blank row, not an error.
        return context.Render(bbsStream.empty() ? std::string_view(" ") : bbsStream);
    } catch (const HostError& error) {
        return error.Error();
    }
}

std::vector<std::filesystem::path> PageFiles(const std::filesystem::path& file, std::size_t pages) {
    if (pages == 1) return {file};
    std::vector<std::filesystem::path> files;
    for (std::size_t page = 1; page <= pages; ++page) {
        std::filesystem::path name = file;
        name.replace_filename(file.stem().string() + "-" + std::to_string(page) + file.extension().string());
        files.push_back(name);
    }
    return files;
}

HostResult<std::vector<std::filesystem::path>> WritePictures(const std::filesystem::path& file,
                                                             const std::vector<std::string>& pages) {
    const std::vector<std::filesystem::path> files = PageFiles(file, pages.size());
    // Every page is rendered and written aside first, so that a failure
    // leaves no picture of this run behind.
    std::vector<std::filesystem::path> pending;
    std::size_t placed = 0;
    auto removeOurs = [&](Failure failure) {
        for (std::size_t i = 0; i < pending.size(); ++i) ::unlink((i < placed ? files[i] : pending[i]).c_str());
        return failure;
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        HostResult<std::string> picture = RenderPage(pages[i]);
        if (!picture) return removeOurs(picture.Error());
        HostResult<std::filesystem::path> written = WriteBeside(files[i], *picture);
        if (!written) return removeOurs(written.Error());
        pending.push_back(std::move(*written));
    }
    for (; placed < files.size(); ++placed) {
        std::error_code error;
        std::filesystem::rename(pending[placed], files[placed], error);
        if (error)
            return removeOurs(Failure{error.value(), "cannot write the picture " + files[placed].string() + ": " +
                                                         error.message()});
    }
    return files;
}

}  // namespace tolvane::host::terminal
