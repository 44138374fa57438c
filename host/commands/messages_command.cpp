/*
 * Lists the posted messages of a user base opened for reading. DeclareMessagesOptions picks one of
 * two paths by format: ListMessages prints headers and bodies as text, while ListMessagesAs builds
 * JSON objects or rows for CSV and the table. Both open the base, check the caller named by --user
 * and fetch the rows in the same way, so a change to one of these steps belongs in both.
 */
#include "host/commands/messages_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/base/cp437.h"
#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/commands/json_output.h"
#include "host/commands/text_rows.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

struct MessagesOptions {
    std::string dir;
    std::optional<std::string> user;
    std::string format = "text";  // text, table, csv or json
};

// Converts before escaping, because a CP437 byte above 0x7F is not valid UTF-8 by itself. Line
// breaks are kept, so a body stays in its lines.
std::string ShownBody(std::string_view cp437) {
    return base::EscapeForTerminal(base::Cp437ToUtf8(cp437), base::LineBreaks::kKept);
}

// Each message with its body.
int ListMessages(const std::string& dir, const std::optional<std::string>& user) {
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(dir, userbase::UserBase::Access::kReadOnly);
    // Comes before the query, so that a misspelt name is refused instead of looking like a caller
    // without messages.
    userbase_open::RequireCaller(userBase, user);
    const std::vector<userbase::MessageRow> messages = userBase.base->ListMessages(user).OrThrow();
    for (const userbase::MessageRow& message : messages) {
        // int{} makes the flags print as a number even if the field is a byte-wide type, which a
        // stream would write as a character.
        std::cout << "Message " << message.id << "  area " << message.area << "  flags "
                  << int{message.flags} << "  posted " << message.postedAt << "\n"
                  << "From:    " << base::EscapeForTerminal(message.sender) << "\n"
                  << "To:      " << base::EscapeForTerminal(message.recipient) << "\n"
                  << "Subject: " << base::EscapeForTerminal(message.subject) << "\n\n"
                  << base::MessageBodyText(message.body) << "\n\n";
    }
    // An empty list is a normal result: it gets a sentence of its own and still exit status 0.
    if (messages.empty())
        std::cout << "No messages" << (user ? " to " + base::EscapeForTerminal(*user) : std::string()) << ".\n";
    return 0;
}

// The messages in a table, CSV or JSON form.
int ListMessagesAs(const MessagesOptions& options) {
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(options.dir, userbase::UserBase::Access::kReadOnly);
    userbase_open::RequireCaller(userBase, options.user);
    const std::vector<userbase::MessageRow> messages = userBase.base->ListMessages(options.user).OrThrow();
    // JSON and CSV both return before the "No messages" sentence further down, which would spoil
    // output meant for a program. With no messages the JSON is an empty array.
    if (options.format == "json") {
        nlohmann::json rows = nlohmann::json::array();
        for (const userbase::MessageRow& m : messages)
            rows.push_back({{"id", m.id}, {"area", m.area}, {"sender", Shown(m.sender)},
                            {"recipient", Shown(m.recipient)}, {"subject", Shown(m.subject)},
                            {"body", ShownBody(m.body)}, {"flags", m.flags}, {"posted_at", Shown(m.postedAt)}});
        PrintJson(rows);
        return 0;
    }
    // Cells are matched to headings by position alone. A new column must go in the same place
    // here, in both heading lists and in the CSV kinds, and the body must stay last for the
    // pop_back below.
    std::vector<TextRow> rows;
    for (const userbase::MessageRow& m : messages)
        rows.push_back({std::to_string(m.id), Shown(m.postedAt), std::to_string(m.area), std::to_string(m.flags),
                        Shown(m.sender), Shown(m.recipient), Shown(m.subject), ShownBody(m.body)});
    if (options.format == "csv") {
        using enum CellKind;
        PrintCsv({"id", "posted_at", "area", "flags", "sender", "recipient", "subject", "body"}, rows,
                 {kFigure, kText, kFigure, kFigure, kText, kText, kText, kText});
        return 0;
    }
    for (TextRow& row : rows) row.pop_back();  // a table has no room for the bodies
    if (rows.empty()) std::cout << "No messages" << (options.user ? " to " + Shown(*options.user) : "") << ".\n";
    else PrintTable({"id", "posted_at", "area", "flags", "sender", "recipient", "subject"}, rows);
    return 0;
}

Perform DeclareMessagesOptions(CLI::App& command) {
    const auto options = std::make_shared<MessagesOptions>();
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("--user", options->user, "Only the messages to this caller (who must exist).");
    // The IsMember check keeps other words out, which is why ListMessagesAs can treat whatever is
    // neither json nor csv as table.
    command.add_option("--format", options->format,
                       "text (each message with its body), table (one line each), csv or json (with the bodies)")
        ->check(CLI::IsMember({"text", "table", "csv", "json"}))
        ->capture_default_str();
    return [options](std::vector<std::string>) {
        return options->format == "text" ? ListMessages(options->dir, options->user) : ListMessagesAs(*options);
    };
}

}  // namespace

const Command kMessagesCommand{.name = "messages",
                               .description = "Show the posted messages, oldest first.",
                               .declareOptions = DeclareMessagesOptions};

}  // namespace tolvane::host::commands
