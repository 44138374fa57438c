#include "host/userbase_postgres/connection_text.h"

#include <algorithm>
#include <cctype>

#include "host/base/ascii_text.h"

namespace tolvane::host::userbase_postgres {
namespace {

struct Span {
    std::size_t begin, end;
};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool StartsUri(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    return rest.starts_with("postgresql://") || rest.starts_with("postgres://");
}

// The userinfo password of the URI whose "://" is at `scheme`. A URI that
// is the whole text may hold a stray blank in a password: its authority is
// taken to run to the text's last '@'. One inside a keyword text ends at a
// blank or a quote.
void AddUserinfoPassword(std::string_view text, std::size_t scheme, bool wholeText, std::vector<Span>& spans) {
    const std::size_t start = scheme + 3;
    std::size_t stop = text.size();
    if (!wholeText) {
        stop = start;
        while (stop < text.size() && !IsBlank(text[stop]) && text[stop] != '\'') ++stop;
    }
    const std::size_t at = text.substr(0, stop).rfind('@');
    if (at == std::string_view::npos || at < start) return;
    const std::size_t colon = text.substr(0, at).find(':', start);
    if (colon != std::string_view::npos) spans.push_back({colon + 1, at});
}

bool EndsWithPassword(std::string_view key) {
    constexpr std::string_view kPassword = "password";
    if (key.size() < kPassword.size()) return false;
    return std::equal(kPassword.begin(), kPassword.end(), key.end() - kPassword.size(),
                      [](char a, char b) { return a == base::LowerAscii(b); });
}

// The value after a key's '=' at `from`: a quoted one to its closing quote,
// a bare one to a blank (and, in a URI's query, to '&' or '#').
Span ValueAt(std::string_view text, std::size_t from, bool inQuery) {
    while (from < text.size() && IsBlank(text[from])) ++from;
    std::size_t end = from;
    if (!inQuery && end < text.size() && text[end] == '\'') {
        for (++end; end < text.size() && text[end] != '\''; ++end)
            if (text[end] == '\\') ++end;
        return {from, std::min(end + 1, text.size())};
    }
    while (end < text.size() && !IsBlank(text[end]) && !(inQuery && (text[end] == '&' || text[end] == '#'))) ++end;
    return {from, end};
}

// Every key=value whose key ends in "password", wherever a key may start.
void AddKeyPasswords(std::string_view text, bool uri, std::vector<Span>& spans) {
    const std::size_t query = uri ? text.find('?') : std::string_view::npos;
    for (std::size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
        std::size_t keyEnd = equals;
        while (keyEnd > 0 && IsBlank(text[keyEnd - 1])) --keyEnd;
        std::size_t keyBegin = keyEnd;
        while (keyBegin > 0 && !IsBlank(text[keyBegin - 1]) && text[keyBegin - 1] != '?' &&
               text[keyBegin - 1] != '&' && text[keyBegin - 1] != '=' && text[keyBegin - 1] != '\'')
            --keyBegin;
        if (!EndsWithPassword(text.substr(keyBegin, keyEnd - keyBegin))) continue;
        spans.push_back(ValueAt(text, equals + 1, query != std::string_view::npos && equals > query));
    }
}

std::vector<Span> PasswordSpans(std::string_view text) {
    std::vector<Span> spans;
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    const bool uri = StartsUri(text, first);
    const std::size_t wholeScheme = uri ? text.find("://", first) : std::string_view::npos;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 1))
        AddUserinfoPassword(text, scheme, scheme == wholeScheme, spans);
    AddKeyPasswords(text, uri, spans);
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.begin < b.begin; });
    // Overlapping spans, as a password holding "password=" may make, as one.
    std::vector<Span> merged;
    for (const Span span : spans) {
        if (span.end <= span.begin) continue;
        if (!merged.empty() && span.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, span.end);
        else merged.push_back(span);
    }
    return merged;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string Unquoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'') return std::string(text);
    std::string plain;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

}  // namespace

std::string MaskPasswords(std::string_view connectionText) {
    std::string masked(connectionText);
    const std::vector<Span> spans = PasswordSpans(connectionText);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
        masked.replace(span->begin, span->end - span->begin, "***");
    return masked;
}

std::vector<std::string> PasswordsIn(std::string_view connectionText) {
    std::vector<std::string> passwords;
    for (const Span span : PasswordSpans(connectionText)) {
        const std::string_view written = connectionText.substr(span.begin, span.end - span.begin);
        for (std::string form : {std::string(written), PercentDecoded(written), Unquoted(written)})
            if (!form.empty() && std::find(passwords.begin(), passwords.end(), form) == passwords.end())
                passwords.push_back(std::move(form));
    }
    // The longest first, so that no shorter one leaves a piece of it.
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return passwords;
}

std::string ParseProblem(std::string_view libpqMessage) {
    // libpq quotes the piece of the text it stopped at; a quoted mark of
    // one character ("=", "]") names what is missing and may stay.
    std::string problem;
    for (std::size_t i = 0; i < libpqMessage.size(); ++i) {
        if (libpqMessage[i] != '"') {
            problem += libpqMessage[i];
            continue;
        }
        const std::size_t close = libpqMessage.find('"', i + 1);
        if (close == std::string_view::npos) break;
        const std::string_view quoted = libpqMessage.substr(i + 1, close - i - 1);
        if (quoted.size() == 1 && std::ispunct(static_cast<unsigned char>(quoted[0])) != 0)
            problem.append(1, '"').append(quoted).append(1, '"');
        else
            problem += "(…)";
        i = close;
    }
    const auto trimEnd = [&] {
        while (!problem.empty() && (IsBlank(problem.back()) || problem.back() == ':')) problem.pop_back();
    };
    trimEnd();
    // What ends the message is the text itself, not a part of the sentence.
    if (problem.ends_with(": (…)")) problem.erase(problem.size() - std::string_view(": (…)").size());
    trimEnd();
    if (problem.find("percent-encoded") != std::string::npos) problem += "; a % in a URI is written %25";
    return problem;
}

}  // namespace tolvane::host::userbase_postgres
