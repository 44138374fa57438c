// A door's stderr lines written to the host's log instead: for a door whose
// stderr is the caller's line, where its summary and its failures, with the
// server's paths in them, must not be drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::session {

// A stream buffer for std::cerr that appends each line written to it to
// `logFile` as a line of the log, as it was shown (escaped already). Lines
// are held until the node they are logged under is known, and written,
// under node 0 where it never is, when the buffer is flushed or destroyed.
// A line the log cannot take is dropped: it is never shown instead.
class LogLineStream : public std::streambuf {
public:
    explicit LogLineStream(std::filesystem::path logFile) : logFile_(std::move(logFile)) {}
    ~LogLineStream() override;
    LogLineStream(const LogLineStream&) = delete;
    LogLineStream& operator=(const LogLineStream&) = delete;

    void SetNode(std::uint16_t node);
    // A line the log holds already, such as a warning the run logged as well
    // as said: its next copy is not written again.
    void SkipOnce(std::string shownLine);
    // Writes what is held, a line without its end included.
    void Flush();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void WriteLines(bool unended);
    void WriteLine(std::string_view line);

    std::filesystem::path logFile_;
    std::optional<std::uint16_t> node_;
    std::string held_;
    std::vector<std::string> skipped_;
};

}  // namespace tolvane::host::session
