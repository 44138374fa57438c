// `tolvane history` and the script forms of `tolvane messages`.
#include "host/commands/history_command.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/base/cp437.h"
#include "host/base/csv_field.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/commands/json_output.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

// A row of cells, each a text as the output shows it: escaped already, so
// that the table, CSV and JSON show the same bytes of a name the same way.
using TextRow = std::vector<std::string>;

std::string Shown(std::string_view text) { return base::EscapeForTerminal(text); }
std::string ShownBody(std::string_view cp437) {
    return base::EscapeForTerminal(base::Cp437ToUtf8(cp437), base::LineBreaks::kKept);
}

void PrintCsv(const TextRow& header, const std::vector<TextRow>& rows) {
    for (const TextRow* row : [&] {
             std::vector<const TextRow*> all{&header};
             for (const TextRow& r : rows) all.push_back(&r);
             return all;
         }()) {
        for (std::size_t i = 0; i < row->size(); ++i) std::cout << (i ? "," : "") << base::CsvField((*row)[i]);
        std::cout << "\r\n";
    }
}

// Columns padded to their widest cell.
void PrintTable(const TextRow& header, const std::vector<TextRow>& rows) {
    std::vector<TextRow> shown{header};
    shown.insert(shown.end(), rows.begin(), rows.end());
    std::vector<std::size_t> widths(header.size(), 0);
    for (const TextRow& row : shown)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::TerminalColumns(row[i]));
    for (const TextRow& row : shown) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - base::TerminalColumns(row[i]) + 2, ' ');
        }
        std::cout << line << "\n";
    }
}

// "2026-01-31", "2026-01-31T12:00" and the like, compared as the stored
// ISO-8601 UTC times are.
bool IsUtcDate(const std::string& text) {
    std::string_view rest = text;
    if (rest.ends_with('Z')) rest.remove_suffix(1);
    // Each form as a pattern: '#' a digit, 'T' a 'T' or a blank.
    for (const std::string_view shape : {"####-##-##", "####-##-##T##", "####-##-##T##:##", "####-##-##T##:##:##"}) {
        if (shape.size() != rest.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < shape.size() && matches; ++i) {
            const char c = rest[i];
            matches = shape[i] == '#' ? (c >= '0' && c <= '9') : shape[i] == 'T' ? (c == 'T' || c == ' ') : c == shape[i];
        }
        if (matches) return true;
    }
    return false;
}

void RequireDate(const std::optional<std::string>& since) {
    if (since && !IsUtcDate(*since))
        throw HostError("--since takes a UTC date such as 2026-01-31 or 2026-01-31T18:00, not \"" + *since + "\"");
}

}  // namespace

int ListHistory(const ListOptions& options) {
    RequireDate(options.since);
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(options.dir, userbase::UserBase::Access::kReadOnly);
    userbase_open::RequireCaller(userBase, options.user);
    std::optional<std::string> since = options.since;
    // Stored times end in 'Z': a bound without it is a prefix of theirs.
    if (since) {
        std::replace(since->begin(), since->end(), ' ', 'T');
        if (since->ends_with('Z')) since->pop_back();
    }
    const std::vector<userbase::LevelChangeRow> changes = userBase.base->ListLevelChanges(options.user, since).OrThrow();

    if (options.format == "json") {
        nlohmann::json rows = nlohmann::json::array();
        for (const userbase::LevelChangeRow& c : changes)
            rows.push_back({{"id", c.id}, {"user_name", Shown(c.userName)}, {"node", c.node},
                            {"changed_at", Shown(c.changedAt)},
                            {"old_level", c.oldLevel}, {"new_level", c.newLevel},
                            {"minutes_before", c.minutesBefore}, {"minutes_after", c.minutesAfter},
                            {"num_downloads", c.numDownloads}, {"kb_downloaded", c.kbDownloaded},
                            {"num_uploads", c.numUploads}, {"kb_uploaded", c.kbUploaded}, {"ratio", Shown(c.ratio)}});
        PrintJson(rows);
        return 0;
    }
    const TextRow header = {"changed_at", "node", "user_name", "old_level", "new_level", "minutes_before",
                        "minutes_after", "num_downloads", "kb_downloaded", "num_uploads", "kb_uploaded", "ratio"};
    std::vector<TextRow> rows;
    for (const userbase::LevelChangeRow& c : changes)
        rows.push_back({Shown(c.changedAt), std::to_string(c.node), Shown(c.userName), std::to_string(c.oldLevel),
                        std::to_string(c.newLevel), std::to_string(c.minutesBefore), std::to_string(c.minutesAfter),
                        std::to_string(c.numDownloads), std::to_string(c.kbDownloaded), std::to_string(c.numUploads),
                        std::to_string(c.kbUploaded), Shown(c.ratio)});
    if (options.format == "csv") {
        PrintCsv(header, rows);
    } else if (rows.empty()) {
        std::cout << "No level changes" << (options.user ? " of " + Shown(*options.user) : "")
                  << (since ? " since " + Shown(*since) : "") << ".\n";
    } else {
        PrintTable(header, rows);
    }
    return 0;
}

int ListMessagesAs(const ListOptions& options) {
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(options.dir, userbase::UserBase::Access::kReadOnly);
    userbase_open::RequireCaller(userBase, options.user);
    const std::vector<userbase::MessageRow> messages = userBase.base->ListMessages(options.user).OrThrow();
    if (options.format == "json") {
        nlohmann::json rows = nlohmann::json::array();
        for (const userbase::MessageRow& m : messages)
            rows.push_back({{"id", m.id}, {"area", m.area}, {"sender", Shown(m.sender)},
                            {"recipient", Shown(m.recipient)}, {"subject", Shown(m.subject)},
                            {"body", ShownBody(m.body)}, {"flags", m.flags}, {"posted_at", Shown(m.postedAt)}});
        PrintJson(rows);
        return 0;
    }
    std::vector<TextRow> rows;
    for (const userbase::MessageRow& m : messages)
        rows.push_back({std::to_string(m.id), Shown(m.postedAt), std::to_string(m.area), std::to_string(m.flags),
                        Shown(m.sender), Shown(m.recipient), Shown(m.subject), ShownBody(m.body)});
    if (options.format == "csv") {
        PrintCsv({"id", "posted_at", "area", "flags", "sender", "recipient", "subject", "body"}, rows);
        return 0;
    }
    for (TextRow& row : rows) row.pop_back();  // a table has no room for the bodies
    if (rows.empty()) std::cout << "No messages" << (options.user ? " to " + Shown(*options.user) : "") << ".\n";
    else PrintTable({"id", "posted_at", "area", "flags", "sender", "recipient", "subject"}, rows);
    return 0;
}

}  // namespace tolvane::host::commands
