// The web view's reading of what a request brings: the query of each page
// and the token in a cookie or an Authorization header. A query is taken
// only with values in their ranges, and a callers page's link reads back
// through the web library as the same query; the token is carried exactly
// when one cookie pair or the Bearer header holds it whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/serve/board_query.h"
#include "host/serve/sysop_server.h"

namespace {

using namespace tolvane::host::serve;

void Check(bool holds) {
    if (!holds) std::abort();
}

// The parameters as the server hands them to the pages.
QueryParameters ParametersOfText(const std::string& text) {
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    return QueryParameters(params.begin(), params.end());
}

// Keys the pages know, so that the fuzzer need not find them first.
constexpr const char* kKeys[] = {"sort", "order", "page", "outcome", "at_risk", "name", "from", "to"};

QueryParameters MadeParameters(FuzzedDataProvider& input) {
    QueryParameters parameters;
    for (int count = input.ConsumeIntegralInRange(0, 7); count > 0; --count) {
        std::string key = input.ConsumeBool() ? std::string(input.PickValueInArray(kKeys)) : input.ConsumeRandomLengthString(8);
        parameters.emplace(std::move(key), input.ConsumeRandomLengthString(24));
    }
    return parameters;
}

bool SameQuery(const CallersQuery& a, const CallersQuery& b) {
    return a.sort == b.sort && a.descending == b.descending && a.page == b.page && a.outcome == b.outcome &&
           a.atRisk == b.atRisk && a.name == b.name;
}

bool IsName(const std::string& name) { return name.size() <= kLongestNameAsked && name.find('\0') == std::string::npos; }

void CheckQueries(const QueryParameters& parameters) {
    if (const auto callers = ParseCallersQuery(parameters)) {
        Check(callers->page >= 1 && callers->page <= kDeepestPage && IsName(callers->name));
        const std::string link = CallersQueryString(*callers);
        Check(link.starts_with("?"));
        const auto again = ParseCallersQuery(ParametersOfText(link.substr(1)));
        Check(again && SameQuery(*again, *callers) && CallersQueryString(*again) == link);
    }
    if (const auto history = ParseHistoryQuery(parameters)) {
        for (const auto& date : {history->from, history->to}) Check(!date || date->size() == 10);
        Check(!history->from || !history->to || *history->from <= *history->to);
        Check(!history->name || (!history->name->empty() && IsName(*history->name)));
    }
    if (const auto name = ParseCallerName(parameters)) Check(!name->empty() && IsName(*name));
}

std::string_view TrimmedSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ReferenceCarries(std::string_view cookie, std::string_view authorization, const std::string& token) {
    if (authorization.starts_with("Bearer ") && TrimmedSpaces(authorization.substr(7)) == token) return true;
    const std::string pair = "tolvane_token=" + token;
    for (std::size_t start = 0; start <= cookie.size();) {
        const std::size_t end = std::min(cookie.find(';', start), cookie.size());
        if (TrimmedSpaces(cookie.substr(start, end - start)) == pair) return true;
        start = end + 1;
    }
    return false;
}

// A token as --token-file takes one: 32 to 64 printable ASCII bytes.
std::string MadeToken(FuzzedDataProvider& input) {
    std::string token = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(kShortestToken, 64));
    if (token.size() < kShortestToken) token.resize(kShortestToken, 'k');
    for (char& c : token) c = static_cast<char>('!' + static_cast<unsigned char>(c) % 94);
    return token;
}

// The token itself, or one a byte off, short or long: what a guesser sends.
std::string NearToken(FuzzedDataProvider& input, const std::string& token) {
    std::string near = token;
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: break;
    case 1: near[input.ConsumeIntegralInRange<std::size_t>(0, near.size() - 1)] ^= 1; break;
    case 2: near.pop_back(); break;
    default: near += input.ConsumeRandomLengthString(2);
    }
    return std::string(input.ConsumeIntegralInRange(0, 2), ' ') + near + std::string(input.ConsumeIntegralInRange(0, 2), ' ');
}

void CheckToken(FuzzedDataProvider& input) {
    const std::string token = MadeToken(input);
    std::string cookie;
    for (int pairs = input.ConsumeIntegralInRange(0, 4); pairs > 0; --pairs) {
        if (!cookie.empty()) cookie += ';';
        cookie += input.ConsumeBool() ? "tolvane_token=" + NearToken(input, token) : input.ConsumeRandomLengthString(24);
    }
    const std::string authorization =
        input.ConsumeBool() ? "Bearer " + NearToken(input, token) : input.ConsumeRandomLengthString(12);
    Check(CarriesToken(cookie, authorization, token) == ReferenceCarries(cookie, authorization, token));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: CheckQueries(ParametersOfText(input.ConsumeRemainingBytesAsString())); break;
    case 1: CheckQueries(MadeParameters(input)); break;
    default: CheckToken(input);
    }
    return 0;
}
