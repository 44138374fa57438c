/*
 * Serves web pages about one BBS directory and runs until a stop signal. Serve checks the setup,
 * loads the module, builds the one BoardPages that the page handlers share by reference, and
 * registers routes, guard and log before it binds the port. A request meets the guard first, which
 * settles the token or the Host and then a form's origin; its route then parses the parameters and
 * has BoardPages make the answer. Refusals inside a route travel as exceptions, which PageHandler
 * turns into error pages. ParseListenAddress and ReadToken prepare the setup before Serve is
 * called.
 */
#include "host/serve/sysop_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "host/base/ascii_text.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/serve/board_pages.h"
#include "host/serve/request_gate.h"

namespace tolvane::host::serve {
namespace {

// The login route sets this cookie and CarriesToken looks for it, so both must use the same name.
constexpr const char* kCookieName = "tolvane_token";
// In seconds: the limit for a whole request and for a stalled write; a kept connection may idle
// for half of it, 5 seconds.
constexpr int kClientSeconds = 10;

// Inline SVG needs no script and no outside file: nothing else is allowed.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
     "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // Not no-referrer: a browser then sends a form of the server's own page
    // with the Origin "null", which the check of a form's origin refuses.
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

constexpr const char* kHtml = "text/html; charset=utf-8";

// Differences are gathered with OR and the loop has no early exit, so its length follows the token
// alone. A shorter `given` is padded with zero bytes. The length check is what refuses a longer
// one: "abcd" against "abc" matches in all three steps, but `difference` began at 1. Two empty
// strings are equal, which ReadToken's minimum length keeps from mattering.
bool SameSecret(std::string_view given, std::string_view token) {
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

// Removes spaces only, not tabs, and returns a view into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The request's parameters as the pages read them.
QueryParameters ParametersOf(const httplib::Request& request) {
    return QueryParameters(request.params.begin(), request.params.end());
}

void SendPage(httplib::Response& response, int status, std::string html) {
    response.status = status;
    response.set_content(std::move(html), kHtml);
}

// A page's handler, its refusals and failures turned into error pages.
template <typename Make>
httplib::Server::Handler PageHandler(const BoardPages& pages, Make make) {
    // `pages` is held by reference and must outlive the server; `make` is copied into the handler.
    // A PageRefusal keeps its own status, while other failures become a 500.
    return [&pages, make](const httplib::Request& request, httplib::Response& response) {
        try {
            make(request, response);
        } catch (const PageRefusal& refusal) {
            SendPage(response, refusal.status, pages.Problem(refusal.status, refusal.line));
        } catch (const HostError& error) {
            SendPage(response, 500, pages.Problem(500, error.what()));
        } catch (const std::exception& error) {
            SendPage(response, 500, pages.Problem(500, std::string("the page failed: ") + error.what()));
        }
    };
}

// Turns a failed parse into a 400 by throwing, so it belongs inside a PageHandler, which catches
// the refusal.
template <typename T>
T Parsed(HostResult<T> result) {
    if (!result) throw PageRefusal{400, result.Error().reason};
    return std::move(*result);
}

// The whole audit written to a temporary file first, as `tolvane audit`
// spools a report for a reader that may stall, so that the read of the
// user base is over before a slow client takes the first byte.
void SendAudit(const BoardPages& pages, const httplib::Request& request, httplib::Response& response,
               sysop_audit::Format format) {
    const QueryParameters parameters = ParametersOf(request);
    sysop_audit::Only only = sysop_audit::Only::kAll;
    for (const auto& [key, value] : parameters) {
        // An unknown key is refused rather than ignored; otherwise a mistyped filter name would
        // quietly download the whole audit.
        if (key != "only") throw PageRefusal{400, "this download takes no parameter \"" + key + "\""};
        if (value == "changes") only = sysop_audit::Only::kChanges;
        else if (value == "at-risk") only = sysop_audit::Only::kAtRisk;
        else if (value != "all") throw PageRefusal{400, "only is all, changes or at-risk"};
    }
    // The content provider below copies this pointer, so the file stays open until the response is
    // done with it, long after this function has returned. The deleter tests for null because
    // shared_ptr calls it even when tmpfile failed.
    std::shared_ptr<std::FILE> spool(std::tmpfile(), [](std::FILE* file) {
        if (file != nullptr) std::fclose(file);
    });
    if (!spool) throw HostError("cannot make a temporary file for the download");
    pages.WriteAudit(spool.get(), format, only);
    // Flushing here brings out a write error, such as a full disk, while an error page can still
    // be sent. The file has been written from its start, so the position afterwards is its size.
    if (std::fflush(spool.get()) != 0) throw HostError("cannot write the download");
    const long size = std::ftell(spool.get());
    const bool csv = format == sysop_audit::Format::kCsv;
    // Set only after the steps that throw, so that an error page does not arrive as an attachment.
    response.set_header("Content-Disposition", csv ? "attachment; filename=\"audit.csv\""
                                                   : "attachment; filename=\"audit.jsonl\"");
    // The library calls the provider again until `size` bytes are sent, each time with the next
    // offset and the length still due. A call sends at most 64 KiB: 150000 bytes go out as 65536,
    // 65536 and 18928.
    response.set_content_provider(
        static_cast<std::size_t>(size), csv ? "text/csv; charset=utf-8" : "application/x-ndjson; charset=utf-8",
        [spool](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char block[1 << 16];
            if (std::fseek(spool.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
            const std::size_t got = std::fread(block, 1, std::min(length, sizeof block), spool.get());
            // Nothing read although bytes are still due means that the file failed; false ends the
            // transfer, where true would have it tried again without progress.
            if (got == 0) return false;
            return sink.write(block, got);
        });
}

// The handlers keep references to `pages` and `token`, so both must live as long as the server.
// Serve declares `pages` before the server, and the token belongs to the caller's setup.
void AddRoutes(httplib::Server& server, const BoardPages& pages, const std::optional<std::string>& token) {
    // GuardRequests leaves this path open without a token, so that the login page has its style
    // before anyone has logged in.
    server.Get("/assets/style.css", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(StyleSheet()), "text/css; charset=utf-8");
    });
    server.Get("/", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   if (!request.params.empty()) throw PageRefusal{400, "the overview takes no parameters"};
                   SendPage(response, 200, pages.Overview());
               }));
    server.Get("/callers", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   SendPage(response, 200, pages.Callers(Parsed(ParseCallersQuery(ParametersOf(request)))));
               }));
    server.Get("/callers.csv", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   SendAudit(pages, request, response, sysop_audit::Format::kCsv);
               }));
    server.Get("/callers.json", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   SendAudit(pages, request, response, sysop_audit::Format::kJson);
               }));
    server.Get("/caller", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   SendPage(response, 200, pages.Caller(Parsed(ParseCallerName(ParametersOf(request)))));
               }));
    server.Get("/caller/screen.png",
               PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   const std::string name = Parsed(ParseCallerName(ParametersOf(request)));
                   int page = 1;
                   if (request.has_param("page")) {
                       const std::string text = request.get_param_value("page");
                       // The whole text must be the number: "2x" stops before its end, an empty
                       // value is an error, and "0" and "100" fall outside 1 to 99. Without the
                       // parameter, page 1 is shown.
                       const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
                       if (error != std::errc() || end != text.data() + text.size() || page < 1 || page > 99)
                           throw PageRefusal{400, "page is a whole number from 1"};
                   }
                   response.set_content(pages.ScreenPicture(name, page), "image/png");
               }));
    server.Get("/history", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                   SendPage(response, 200, pages.History(Parsed(ParseHistoryQuery(ParametersOf(request)))));
               }));
    server.Get("/policy", PageHandler(pages, [&](const httplib::Request&, httplib::Response& response) {
                   SendPage(response, 200, pages.PolicyForm());
               }));
    server.Post("/policy", PageHandler(pages, [&](const httplib::Request& request, httplib::Response& response) {
                    // A repeated field is refused, since get_param_value below would take just one
                    // of them. A missing field is let through and reaches the preview as an empty
                    // string.
                    for (const auto& [key, value] : request.params)
                        if ((key != "ini" && key != "limits") || request.params.count(key) > 1)
                            throw PageRefusal{400, "the preview takes one ini and one limits"};
                    SendPage(response, 200,
                             pages.PolicyPreview(request.get_param_value("ini"), request.get_param_value("limits")));
                }));
    // Without a token there is nothing to log in to: /login is not registered and gets the error
    // handler's 404 page.
    if (!token) return;
    server.Get("/login", [&pages](const httplib::Request&, httplib::Response& response) {
        SendPage(response, 200, pages.Login(false));
    });
    // The guard lets this path through without a token, but its origin check still applies to the
    // form.
    server.Post("/login", [&pages, &token](const httplib::Request& request, httplib::Response& response) {
        if (!SameSecret(request.get_param_value("token"), *token)) return SendPage(response, 403, pages.Login(true));
        // The cookie holds the token itself, which CarriesToken compares on later requests.
        // HttpOnly hides it from scripts, and SameSite=Strict keeps a browser from sending it with
        // requests that other sites start. With no expiry given, it lasts for the browser's
        // session.
        response.set_header("Set-Cookie",
                            std::string(kCookieName) + "=" + *token + "; Path=/; HttpOnly; SameSite=Strict");
        // 303 makes the browser fetch the overview with GET, so that a reload does not send the
        // token form again.
        response.set_redirect("/", 303);
    });
}

// Every request is judged before its route, and before its body is read:
// a Host named twice (which one would the checks below take?), then the
// token, or without one a Host that is this machine's; then a form sent
// from a page of another site.
void GuardRequests(httplib::Server& server, const BoardPages& pages, const std::optional<std::string>& token) {
    // Handled ends the request with the page that `refuse` has filled in; Unhandled passes it on
    // to its route.
    server.set_pre_routing_handler([&pages, &token](const httplib::Request& request, httplib::Response& response) {
        const auto refuse = [&](int status, const std::string& line) {
            SendPage(response, status, pages.Problem(status, line));
            return httplib::Server::HandlerResponse::Handled;
        };
        const std::string host = request.get_header_value("Host");
        if (request.get_header_value_count("Host") > 1) return refuse(400, "the request names its Host more than once");
        if (token) {
            // The login form and its style sheet must be reachable without the token, or nobody
            // could log in from a browser.
            const bool open = request.path == "/login" || request.path == "/assets/style.css";
            if (!open && !CarriesToken(request.get_header_value("Cookie"), request.get_header_value("Authorization"),
                                       *token)) {
                // A 401 has to name a way to authenticate; this tells a program to send the token
                // as a Bearer header.
                response.set_header("WWW-Authenticate", "Bearer");
                return refuse(401, "log in first: /login");
            }
        } else if (!IsLoopbackHost(host)) {
            // A site whose name a browser resolved to 127.0.0.1 is refused.
            return refuse(403, "this server answers only to 127.0.0.1, localhost and [::1]");
        }
        // Both forms, /policy and /login, arrive by POST. Without a token, `host` has already
        // passed the loopback check, so an Origin that matches it names this machine too.
        if (request.method == "POST" &&
            !IsSameOrigin(request.get_header_value("Origin"), request.get_header_value("Referer"), host))
            return refuse(403, "a form of another site was sent here; open the form on this server's own page");
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// One line a request, without its query or any header: the token never
// shows, and a caller's name asked for stays out of the log. Then what the
// request freed goes back to the system: each of the server's threads keeps
// its own heap, which would otherwise hold on to the most that any request
// on it ever needed (a user base's page cache among it).
void LogRequests(httplib::Server& server) {
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // The path is the client's text and could hold control bytes, hence the escaping. The line
        // is built whole and written in one call, so that lines from several threads do not mix.
        const std::string line =
            fmt::format("tolvane: {} {} {}\n", request.method, base::EscapeForTerminal(request.path), response.status);
        std::fwrite(line.data(), 1, line.size(), stderr);
        ::malloc_trim(0);
    });
}

// Whether every address `name` resolves to, as the server binds it, is
// 127.0.0.1 or ::1: no other machine reaches a server bound there.
bool ResolvesOnlyToLoopback(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve counts as not loopback, so that Serve then asks for a token.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
    bool loopback = found != nullptr;
    for (const addrinfo* a = found; a != nullptr && loopback; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            loopback = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
        else
            loopback = a->ai_family == AF_INET6 &&
                       IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    }
    ::freeaddrinfo(found);
    return loopback;
}

std::string UrlOf(const ListenAddress& listen, int port) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return fmt::format("http://{}:{}/", v6 ? "[" + listen.host + "]" : listen.host, port);
}

}  // namespace

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives
// "[::1]" and "8080", and the brackets are then dropped. "::1:8080" is refused because its host
// part has colons but no brackets, and "[::1]" alone because the split leaves "[:" and so no
// closing bracket.
HostResult<ListenAddress> ParseListenAddress(std::string_view text) {
    const Failure bad{0, "--listen takes ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080, not \"" +
                             base::ShownName(text) + "\""};
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return bad;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return bad;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return bad;
    }
    ListenAddress address;
    // from_chars accepts a minus sign and numbers above 65535, hence both range checks; a number
    // too large for an int comes back as an error. Port 0 is valid.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 0 ||
        address.port > 65535)
        return bad;
    // "::1" has to be compared by itself below, as IsLoopbackHost knows it only in brackets. The
    // name lookup comes last, so a host that is not a loopback name is never looked up.
    address.host = std::string(host);
    // A name only where a browser's Host passes the check of an open server.
    address.loopback = address.host == "127.0.0.1" || address.host == "::1" ||
                       (IsLoopbackHost(address.host) && ResolvesOnlyToLoopback(address.host));
    return address;
}

HostResult<std::string> ReadToken(const std::filesystem::path& path) {
    const std::string shown = base::ShownName(path.string());
    // stat follows a symbolic link, so type and mode are those of the file it leads to.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return Failure{0, "--token-file " + shown + " is not a file that can be read"};
    // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
    // and 0400 leave 0.
    if ((status.st_mode & 077) != 0)
        return Failure{0, "--token-file " + shown + " may be read by others; make it mode 0600 (chmod 600)"};
    HostResult<std::string> read = base::ReadRegularFile(path.string(), 4096);
    if (!read) return Failure{0, "cannot read --token-file " + shown};
    // Ending line breaks go before the byte check, which would otherwise refuse a file that an
    // editor closed with a newline.
    std::string token = std::move(*read);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    // '!' to '~' is printable ASCII without the space. A byte from 0x80 up fails whether char is
    // signed (it is then negative) or not.
    for (const char c : token)
        if (c < '!' || c > '~')
            return Failure{0, "--token-file " + shown + " holds a blank or a byte that is not printable ASCII"};
    // Counted after the line break is gone: 31 characters and a newline make a file of 32 bytes,
    // yet are refused. An empty file ends here too.
    if (token.size() < kShortestToken)
        return Failure{0, "--token-file " + shown + " holds fewer than " + std::to_string(kShortestToken) +
                              " bytes; make a longer secret (head -c 32 /dev/urandom | base64)"};
    return token;
}

bool IsLoopbackHost(std::string_view host) {
    // For "[::1]:8080" the bracket closes at 4, the address is "::1" and the rest ":8080". The
    // rest must be empty or start with a colon, so "[::1]x" is refused; the port itself is not
    // examined.
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        if (end == std::string_view::npos) return false;
        const std::string_view rest = host.substr(end + 1);
        return host.substr(1, end - 1) == "::1" && (rest.empty() || rest.starts_with(':'));
    }
    // Without a colon, find gives npos and the whole text is the name. It is compared whole, so
    // "LOCALHOST:80" passes and "localhost.example" does not; an empty Host fails as well.
    const std::string_view name = host.substr(0, host.find(':'));
    std::string lower(name);
    for (char& c : lower) c = base::LowerAscii(c);
    return lower == "127.0.0.1" || lower == "localhost";
}

bool IsSameOrigin(std::string_view origin, std::string_view referer, std::string_view host) {
    const auto authorityOf = [](std::string_view url) -> std::optional<std::string_view> {
        for (const std::string_view scheme : {"http://", "https://"})
            if (url.size() > scheme.size() && base::EqualWithoutAsciiCase(url.substr(0, scheme.size()), scheme)) {
                const std::string_view rest = url.substr(scheme.size());
                return rest.substr(0, rest.find_first_of("/?#"));
            }
        return std::nullopt;
    };
    // The Referer counts only when there is no Origin; an Origin that does not match is not
    // rescued by a Referer that does.
    const std::string_view named = !origin.empty() ? origin : referer;
    // Neither: no browser sends a form without an Origin.
    if (named.empty()) return true;
    const std::optional<std::string_view> authority = authorityOf(named);
    return authority && !host.empty() && base::EqualWithoutAsciiCase(*authority, host);
}

// Either carrier is enough. A match does not end the search, so the remaining cookies are still
// compared.
bool CarriesToken(std::string_view cookie, std::string_view authorization, std::string_view token) {
    bool carried = false;
    // An authentication scheme is a name in any case (RFC 9110): "bearer" is "Bearer".
    const std::size_t space = authorization.find(' ');
    if (space != std::string_view::npos && base::EqualWithoutAsciiCase(authorization.substr(0, space), "Bearer"))
        carried |= SameSecret(TrimBlanks(authorization.substr(space + 1)), token);
    // Takes one pair at a time: "a=1; tolvane_token=S" yields "a=1", then drops 4 bytes and trims
    // the blank before the second pair.
    while (!cookie.empty()) {
        const std::size_t end = cookie.find(';');
        const std::string_view pair = TrimBlanks(cookie.substr(0, end));
        const std::string_view prefix = std::string_view(kCookieName);
        // The size test makes the index after the name valid, and the '=' there keeps out a longer
        // name such as "tolvane_token2".
        if (pair.size() > prefix.size() && pair.starts_with(prefix) && pair[prefix.size()] == '=')
            carried |= SameSecret(pair.substr(prefix.size() + 1), token);
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (end == std::string_view::npos) break;
        cookie.remove_prefix(end + 1);
    }
    return carried;
}

HostResult<int> Serve(const ServeSetup& setup) {
    // Checked before the directory or the module is touched. The usage kind makes the program exit
    // with 2 instead of 1.
    if (!setup.listen.loopback && !setup.token)
        return Failure::Usage("serve listens on " + setup.listen.host +
                              " only with --token-file: anyone who reaches it could read the user base");
    const HostResult<bbsdir::BbsLayout> found = bbsdir::FindBbsDirectory(setup.dir);
    if (!found) return found.Error();
    const bbsdir::BbsLayout& layout = *found;
    HostResult<module_loader::LoadedModule> module = module_loader::LoadedModule::Load(setup.modulePath);
    if (!module) return module.Error();
    // Asks for the preview entry now, so that a module without one stops the start rather than a
    // later preview. It has to precede the move of `module` into `pages`.
    if (const HostResult<TolvanePreviewFn> preview = module->PreviewEntry(); !preview) return preview.Error();
    const BoardPages pages(BoardSetup{layout, setup.program, setup.modulePath}, std::move(*module));

    // The signals to stop on wait for a thread of their own, which every
    // thread of the server leaves them to.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the signal mask, so this must precede the start of any thread; one
    // without the mask could take SIGTERM and end the process at once. Ignoring SIGPIPE makes a
    // write to a closed connection an error instead of the end of the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    GateSetup gate;
    gate.limits.wholeRequest = std::chrono::seconds(kClientSeconds);
    gate.limits.keptIdle = std::chrono::seconds(kClientSeconds / 2);
    gate.limits.writeStall = std::chrono::seconds(kClientSeconds);
    // The error handler's 413 text says 1 MiB in words; change it together with kLargestBody.
    gate.limits.frame.largestBody = kLargestBody;
    // Gives the gate's own refusals the headers that the pages get from set_default_headers.
    gate.refusalHeaders = kSafetyHeaders;
    gate.log = [](std::string_view line) {
        const std::string said = "tolvane: refused: " + std::string(line) + "\n";
        std::fwrite(said.data(), 1, said.size(), stderr);
    };
    GatedServer server(std::move(gate));
    server.set_default_headers(kSafetyHeaders);
    // Called for every status from 400 on: a page that said why stays as it is.
    server.set_error_handler([&pages](const httplib::Request&, httplib::Response& response) {
        // PageHandler and the guard fill the body of what they refuse, so an empty one belongs to
        // a status set elsewhere, such as the library's 404 for an unknown path.
        if (!response.body.empty()) return;
        const std::string line = response.status == 404 ? "no such page"
                                 : response.status == 413 ? "the request is larger than 1 MiB"
                                                          : "the request could not be served";
        SendPage(response, response.status, pages.Problem(response.status, line));
    });
    AddRoutes(server, pages, setup.token);
    GuardRequests(server, pages, setup.token);
    LogRequests(server);

    // Returns the port actually bound, which differs from the one asked for when that was 0; a
    // negative value means failure.
    const int port = server.Bind(setup.listen.host, setup.listen.port);
    if (port < 0)
        return Failure{0, "cannot listen on " + UrlOf(setup.listen, setup.listen.port) + ": " +
                              "the address is not this machine's, or the port is taken"};
    const std::string said = "tolvane: serving " + base::EscapeForTerminal(layout.root.string()) + " at " +
                             UrlOf(setup.listen, port) + "\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
    std::fflush(stderr);

    // Written by the stopper thread and read by this one, hence atomic. It is set before Stop, so
    // that when Stop ends ServeConnections the test below already sees true and sends no second
    // signal.
    std::atomic<bool> signalled = false;
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        signalled = true;
        server.Stop();
    });
    // Blocks here for as long as the server runs. If it ends without a signal, the stopper is
    // still in sigwait, and the join would hang without the SIGTERM sent below.
    const bool listened = server.ServeConnections();
    // A server that ended by itself wakes the thread that waits for a signal.
    if (!signalled) ::kill(::getpid(), SIGTERM);
    // The stopper uses `server` and `stopSignals` of this frame, and destroying a thread that was
    // not joined would terminate the program.
    stopper.join();
    std::fputs("tolvane: stopped serving\n", stderr);
    return listened ? 0 : 1;
}

}  // namespace tolvane::host::serve
