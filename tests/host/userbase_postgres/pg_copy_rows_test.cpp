// The reader of a binary COPY of the users: every byte of a name kept as it
// came, NULLs, the header and trailer, and bytes that are no such COPY.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_error.h"
#include "host/userbase_postgres/pg_copy_rows.h"

namespace {

using tolvane::host::HostError;
using tolvane::host::userbase_postgres::BinaryCopyReader;
using tolvane::host::userbase_postgres::CopiedCaller;
using Numbers = std::array<std::optional<std::int64_t>, 6>;

const std::string kHeader("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
const std::string kTrailer("\xFF\xFF", 2);

void AppendBigEndian(std::string& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// One row as the server sends it: the field count, then each field's length
// (-1 for NULL) and bytes.
std::string Row(std::string_view name, const Numbers& numbers, std::int16_t columns = 7) {
    std::string out;
    AppendBigEndian(out, static_cast<std::uint16_t>(columns), 2);
    AppendBigEndian(out, name.size(), 4);
    out += name;
    for (const auto& number : numbers) {
        if (!number) {
            AppendBigEndian(out, 0xFFFFFFFFu, 4);
            continue;
        }
        AppendBigEndian(out, 8, 4);
        AppendBigEndian(out, static_cast<std::uint64_t>(*number), 8);
    }
    return out;
}

const Numbers kSam = {20, 30, 1500, 4, 200, 45};

TEST(BinaryCopyReader, KeepsEveryByteOfANameAndEveryNumberAsSent) {
    const struct {
        const char* label;
        std::string name;
        Numbers numbers;
    } cases[] = {
        {"plain", "Sam Sample", kSam},
        {"tab, newline and backslash", "Tab\there\nnew\\line", kSam},
        {"quotes and a comma", "\"Quoted\", 'single'", kSam},
        {"non-ASCII", "J\xC3\xB6rg \xE2\x96\x91 \xF0\x9F\x98\x80", kSam},
        {"text that looks like COPY's NULL and escapes", "\\N \\t \\x41 \\101", kSam},
        {"empty name", "", kSam},
        {"NULLs", "Null Fields", {std::nullopt, 1, std::nullopt, 3, std::nullopt, std::nullopt}},
        {"extremes", "Big", {INT64_MIN, INT64_MAX, -1, 0, 4294967296, -32769}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BinaryCopyReader reader;
        CopiedCaller row;
        const std::string first = kHeader + Row(c.name, c.numbers);
        ASSERT_TRUE(reader.Read(first, row));
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.numbers, c.numbers);
        // The rows after the first come without the header.
        const std::string second = Row(c.name + "2", kSam);
        ASSERT_TRUE(reader.Read(second, row));
        EXPECT_EQ(row.name, c.name + "2");
        EXPECT_FALSE(reader.Ended());
        EXPECT_FALSE(reader.Read(kTrailer, row));
        EXPECT_TRUE(reader.Ended());
    }
}

TEST(BinaryCopyReader, TakesAnEmptyTableAndAHeaderExtension) {
    BinaryCopyReader empty;
    CopiedCaller row;
    EXPECT_FALSE(empty.Read(kHeader + kTrailer, row));
    EXPECT_TRUE(empty.Ended());

    // A header extension of 3 bytes, which a reader skips unread.
    std::string header = kHeader;
    header[18] = '\x03';
    BinaryCopyReader extended;
    ASSERT_TRUE(extended.Read(header + "abc" + Row("Sam Sample", kSam), row));
    EXPECT_EQ(row.name, "Sam Sample");
}

TEST(BinaryCopyReader, RefusesBytesThatAreNoSuchCopy) {
    const std::string sam = Row("Sam Sample", kSam);
    std::string withOids = kHeader;
    withOids[12] = '\x01';  // bit 16 of the flags, sent big-endian
    std::string shortNumber = sam;
    shortNumber.replace(2 + 4 + 10, 4, std::string("\0\0\0\x04", 4));
    const struct {
        const char* label;
        std::string first;
        std::string second;  // read after `first`, when not empty
    } cases[] = {
        {"no signature", "PGCOPX\n\377\r\n\0" + kHeader.substr(11) + sam, ""},
        {"text COPY", "Sam Sample\t20\t30\t1500\t4\t200\t45\n", ""},
        {"rows with OIDs", withOids + sam, ""},
        {"header cut short", kHeader.substr(0, 15), ""},
        {"another number of columns", kHeader + Row("Sam Sample", kSam, 6), ""},
        {"a row cut short", kHeader + sam.substr(0, sam.size() - 3), ""},
        {"a name longer than its row", kHeader + sam.substr(0, 12), ""},
        {"a number not of 8 bytes", kHeader + shortNumber, ""},
        {"bytes after a row", kHeader + sam + "x", ""},
        {"a NULL name", kHeader + std::string("\0\x07\xFF\xFF\xFF\xFF", 6), ""},
        {"bytes after the trailer", kHeader + kTrailer + "x", ""},
        {"a row after the trailer", kHeader + kTrailer, sam},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BinaryCopyReader reader;
        CopiedCaller row;
        if (c.second.empty()) {
            EXPECT_THROW(reader.Read(c.first, row), HostError);
            continue;
        }
        reader.Read(c.first, row);
        EXPECT_THROW(reader.Read(c.second, row), HostError);
    }
}

}  // namespace
