// The rows of `COPY (SELECT name, six bigint columns) TO STDOUT (FORMAT
// binary)`, read straight from the messages libpq hands over: no value is
// copied or converted to text on the way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::host::userbase_postgres {

// One copied row: a text column and six bigint columns; a NULL is nullopt.
struct CopiedCaller {
    std::string_view name;  // points into the message it was read from
    std::array<std::optional<std::int64_t>, 6> numbers;
};

// Reads the CopyData messages of one binary COPY in the order they came.
// The first message starts with the file header; a message holds whole
// rows, as libpq only ever hands over whole ones. Throws HostError on bytes
// that are not such a COPY.
class BinaryCopyReader {
public:
    // The row of `message` into `row`; false for the trailer that ends the
    // COPY. `row.name` stays valid as long as `message` does.
    bool Read(std::string_view message, CopiedCaller& row);

    // True once the trailer was read.
    bool Ended() const { return ended_; }

private:
    std::string_view SkipHeader(std::string_view message);

    bool headerRead_ = false;
    bool ended_ = false;
};

}  // namespace tolvane::host::userbase_postgres
