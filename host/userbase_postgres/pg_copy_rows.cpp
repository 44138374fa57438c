/*
 * Decodes a binary COPY stream, message by message, into a caller's name and six numbers. Read
 * strips the file header off the first message, then takes a column count and length-prefixed
 * fields off the front of a shrinking view, so each step relies on the one before having consumed
 * exactly its bytes. What was read of the header and trailer is remembered between calls, so a
 * reader serves a single COPY. Any mismatch throws.
 */
#include "host/userbase_postgres/pg_copy_rows.h"

#include <bit>
#include <cstring>

#include "host/base/host_error.h"

namespace tolvane::host::userbase_postgres {
namespace {

// The length is given because the signature ends in a NUL, which a view made from the bare literal
// would leave out.
constexpr std::string_view kSignature{"PGCOPY\n\377\r\n\0", 11};
// The name plus the entries of CopiedCaller::numbers; the two must change together, as Read takes
// one field for each entry.
constexpr std::int16_t kColumns = 7;
constexpr std::int32_t kNull = -1;

[[noreturn]] void FailMalformed(const char* what) {
    throw HostError(std::string("the users as the server copied them are not what was asked for: ") + what);
}

// A big-endian integer of the width of `Unsigned`, taken off the front of
// `bytes` with one load.
template <typename Unsigned>
Unsigned TakeBigEndian(std::string_view& bytes) {
    if (bytes.size() < sizeof(Unsigned)) FailMalformed("a row ends early");
    Unsigned value;
    // Copied out because a number may start at any address within a message, aligned or not.
    std::memcpy(&value, bytes.data(), sizeof value);
    bytes.remove_prefix(sizeof value);
    if constexpr (std::endian::native == std::endian::big) return value;
    if constexpr (sizeof value == 2) return static_cast<Unsigned>(__builtin_bswap16(value));
    if constexpr (sizeof value == 4) return __builtin_bswap32(value);
    return __builtin_bswap64(value);
}

std::int16_t TakeInt16(std::string_view& bytes) {
    return static_cast<std::int16_t>(TakeBigEndian<std::uint16_t>(bytes));
}

std::int32_t TakeInt32(std::string_view& bytes) {
    return static_cast<std::int32_t>(TakeBigEndian<std::uint32_t>(bytes));
}

// The bytes of one field, or nullopt for a NULL.
std::optional<std::string_view> TakeField(std::string_view& bytes) {
    const std::int32_t length = TakeInt32(bytes);
    if (length == kNull) return std::nullopt;
    // Checked before substr, which would quietly shorten an overlong field to the bytes left.
    if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) FailMalformed("a value ends early");
    const std::string_view field = bytes.substr(0, static_cast<std::size_t>(length));
    bytes.remove_prefix(field.size());
    return field;
}

std::optional<std::int64_t> BigintOf(const std::optional<std::string_view>& field) {
    if (!field) return std::nullopt;
    // A four-byte integer column is refused here, not widened.
    if (field->size() != 8) FailMalformed("a number is not a bigint");
    std::string_view bytes = *field;
    return static_cast<std::int64_t>(TakeBigEndian<std::uint64_t>(bytes));
}

}  // namespace

std::string_view BinaryCopyReader::SkipHeader(std::string_view message) {
    if (!message.starts_with(kSignature)) FailMalformed("no binary COPY signature");
    message.remove_prefix(kSignature.size());
    // Bit 16 of the flags says each row carries an OID before its columns.
    if ((TakeInt32(message) & (1 << 16)) != 0) FailMalformed("the rows carry OIDs");
    const std::int32_t extension = TakeInt32(message);
    if (extension < 0 || static_cast<std::size_t>(extension) > message.size()) FailMalformed("the header ends early");
    message.remove_prefix(static_cast<std::size_t>(extension));
    headerRead_ = true;
    return message;
}

bool BinaryCopyReader::Read(std::string_view message, CopiedCaller& row) {
    if (ended_) FailMalformed("rows after the end");
    if (!headerRead_) message = SkipHeader(message);
    const std::int16_t columns = TakeInt16(message);
    // The trailer stands where a column count would: bytes FF FF read as 65535, which is -1 as
    // int16.
    if (columns == -1) {
        if (!message.empty()) FailMalformed("bytes after the end");
        ended_ = true;
        return false;
    }
    if (columns != kColumns) FailMalformed("a row has another number of columns");
    const std::optional<std::string_view> name = TakeField(message);
    if (!name) FailMalformed("a name is NULL");
    row.name = *name;
    for (std::optional<std::int64_t>& number : row.numbers) number = BigintOf(TakeField(message));
    // A second row in the same message is refused too.
    if (!message.empty()) FailMalformed("bytes after a row");
    return true;
}

}  // namespace tolvane::host::userbase_postgres
