#include "host/serve/sysop_server.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <thread>

#include <httplib.h>

#include "host/base/ascii_text.h"
#include "host/base/regular_files.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/serve/board_pages.h"

namespace tolvane::host::serve {
namespace {

constexpr const char* kCookieName = "tolvane_token";
constexpr int kClientSeconds = 10;

// Inline SVG needs no script and no outside file: nothing else is allowed.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
     "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

constexpr const char* kHtml = "text/html; charset=utf-8";

bool SameSecret(std::string_view given, std::string_view token) {
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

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
        if (key != "only") throw PageRefusal{400, "this download takes no parameter \"" + key + "\""};
        if (value == "changes") only = sysop_audit::Only::kChanges;
        else if (value == "at-risk") only = sysop_audit::Only::kAtRisk;
        else if (value != "all") throw PageRefusal{400, "only is all, changes or at-risk"};
    }
    std::shared_ptr<std::FILE> spool(std::tmpfile(), [](std::FILE* file) {
        if (file != nullptr) std::fclose(file);
    });
    if (!spool) throw HostError("cannot make a temporary file for the download");
    pages.WriteAudit(spool.get(), format, only);
    if (std::fflush(spool.get()) != 0) throw HostError("cannot write the download");
    const long size = std::ftell(spool.get());
    const bool csv = format == sysop_audit::Format::kCsv;
    response.set_header("Content-Disposition", csv ? "attachment; filename=\"audit.csv\""
                                                   : "attachment; filename=\"audit.jsonl\"");
    response.set_content_provider(
        static_cast<std::size_t>(size), csv ? "text/csv; charset=utf-8" : "application/x-ndjson; charset=utf-8",
        [spool](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char block[1 << 16];
            if (std::fseek(spool.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
            const std::size_t got = std::fread(block, 1, std::min(length, sizeof block), spool.get());
            if (got == 0) return false;
            return sink.write(block, got);
        });
}

void AddRoutes(httplib::Server& server, const BoardPages& pages, const std::optional<std::string>& token) {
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
                    for (const auto& [key, value] : request.params)
                        if ((key != "ini" && key != "limits") || request.params.count(key) > 1)
                            throw PageRefusal{400, "the preview takes one ini and one limits"};
                    SendPage(response, 200,
                             pages.PolicyPreview(request.get_param_value("ini"), request.get_param_value("limits")));
                }));
    if (!token) return;
    server.Get("/login", [&pages](const httplib::Request&, httplib::Response& response) {
        SendPage(response, 200, pages.Login(false));
    });
    server.Post("/login", [&pages, &token](const httplib::Request& request, httplib::Response& response) {
        if (!SameSecret(request.get_param_value("token"), *token)) return SendPage(response, 403, pages.Login(true));
        response.set_header("Set-Cookie",
                            std::string(kCookieName) + "=" + *token + "; Path=/; HttpOnly; SameSite=Strict");
        response.set_redirect("/", 303);
    });
}

// Every request but the login form's and its style sheet's carries the token.
void RequireToken(httplib::Server& server, const BoardPages& pages, const std::string& token) {
    server.set_pre_routing_handler([&pages, &token](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/login" || request.path == "/assets/style.css")
            return httplib::Server::HandlerResponse::Unhandled;
        if (CarriesToken(request.get_header_value("Cookie"), request.get_header_value("Authorization"), token))
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_header("WWW-Authenticate", "Bearer");
        SendPage(response, 401, pages.Problem(401, "log in first: /login"));
        return httplib::Server::HandlerResponse::Handled;
    });
}

// Without a token, only a page the sysop opened on this machine is served:
// a site whose name a browser resolved to 127.0.0.1 is refused.
void RequireLoopbackHost(httplib::Server& server, const BoardPages& pages) {
    server.set_pre_routing_handler([&pages](const httplib::Request& request, httplib::Response& response) {
        if (IsLoopbackHost(request.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
        SendPage(response, 403, pages.Problem(403, "this server answers only to 127.0.0.1, localhost and [::1]"));
        return httplib::Server::HandlerResponse::Handled;
    });
}

// One line a request, without its query or any header: the token never
// shows, and a caller's name asked for stays out of the log. Then what the
// request freed goes back to the system: each of the server's threads keeps
// its own heap, which would otherwise hold on to the most that any request
// on it ever needed (a user base's page cache among it).
void LogRequests(httplib::Server& server) {
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        const std::string line = "tolvane: " + request.method + " " + base::EscapeForTerminal(request.path) + " " +
                                 std::to_string(response.status) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        ::malloc_trim(0);
    });
}

std::string UrlOf(const ListenAddress& listen, int port) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(port) + "/";
}

}  // namespace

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
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 0 ||
        address.port > 65535)
        return bad;
    address.host = std::string(host);
    address.loopback = address.host == "127.0.0.1" || address.host == "::1";
    return address;
}

HostResult<std::string> ReadToken(const std::filesystem::path& path) {
    const std::string shown = base::ShownName(path.string());
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return Failure{0, "--token-file " + shown + " is not a file that can be read"};
    if ((status.st_mode & 077) != 0)
        return Failure{0, "--token-file " + shown + " may be read by others; make it mode 0600 (chmod 600)"};
    HostResult<std::string> read = base::ReadRegularFile(path.string(), 4096);
    if (!read) return Failure{0, "cannot read --token-file " + shown};
    std::string token = std::move(*read);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    for (const char c : token)
        if (c < '!' || c > '~')
            return Failure{0, "--token-file " + shown + " holds a blank or a byte that is not printable ASCII"};
    if (token.size() < kShortestToken)
        return Failure{0, "--token-file " + shown + " holds fewer than " + std::to_string(kShortestToken) +
                              " bytes; make a longer secret (head -c 32 /dev/urandom | base64)"};
    return token;
}

bool IsLoopbackHost(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        if (end == std::string_view::npos) return false;
        const std::string_view rest = host.substr(end + 1);
        return host.substr(1, end - 1) == "::1" && (rest.empty() || rest.starts_with(':'));
    }
    const std::string_view name = host.substr(0, host.find(':'));
    std::string lower(name);
    for (char& c : lower) c = base::LowerAscii(c);
    return lower == "127.0.0.1" || lower == "localhost";
}

bool CarriesToken(std::string_view cookie, std::string_view authorization, std::string_view token) {
    bool carried = false;
    if (authorization.starts_with("Bearer ")) carried |= SameSecret(TrimBlanks(authorization.substr(7)), token);
    while (!cookie.empty()) {
        const std::size_t end = cookie.find(';');
        const std::string_view pair = TrimBlanks(cookie.substr(0, end));
        const std::string_view prefix = std::string_view(kCookieName);
        if (pair.size() > prefix.size() && pair.starts_with(prefix) && pair[prefix.size()] == '=')
            carried |= SameSecret(pair.substr(prefix.size() + 1), token);
        if (end == std::string_view::npos) break;
        cookie.remove_prefix(end + 1);
    }
    return carried;
}

HostResult<int> Serve(const ServeSetup& setup) {
    if (!setup.listen.loopback && !setup.token)
        return Failure::Usage("serve listens on " + setup.listen.host +
                              " only with --token-file: anyone who reaches it could read the user base");
    const HostResult<bbsdir::BbsLayout> found = bbsdir::FindBbsDirectory(setup.dir);
    if (!found) return found.Error();
    const bbsdir::BbsLayout& layout = *found;
    HostResult<module_loader::LoadedModule> module = module_loader::LoadedModule::Load(setup.modulePath);
    if (!module) return module.Error();
    if (const HostResult<TolvanePreviewFn> preview = module->PreviewEntry(); !preview) return preview.Error();
    const BoardPages pages(BoardSetup{layout, setup.program, setup.modulePath}, std::move(*module));

    // The signals to stop on wait for a thread of their own, which every
    // thread of the server leaves them to.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.set_default_headers(kSafetyHeaders);
    server.set_payload_max_length(kLargestBody);
    server.set_read_timeout(kClientSeconds, 0);
    server.set_write_timeout(kClientSeconds, 0);
    server.set_keep_alive_timeout(kClientSeconds / 2);
    // Called for every status from 400 on: a page that said why stays as it is.
    server.set_error_handler([&pages](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        const std::string line = response.status == 404 ? "no such page"
                                 : response.status == 413 ? "the request is larger than 1 MiB"
                                                          : "the request could not be served";
        SendPage(response, response.status, pages.Problem(response.status, line));
    });
    AddRoutes(server, pages, setup.token);
    if (setup.token) RequireToken(server, pages, *setup.token);
    else RequireLoopbackHost(server, pages);
    LogRequests(server);

    const int port = setup.listen.port == 0 ? server.bind_to_any_port(setup.listen.host)
                                            : (server.bind_to_port(setup.listen.host, setup.listen.port)
                                                   ? setup.listen.port
                                                   : -1);
    if (port < 0)
        return Failure{0, "cannot listen on " + UrlOf(setup.listen, setup.listen.port) + ": " +
                              "the address is not this machine's, or the port is taken"};
    const std::string said = "tolvane: serving " + base::EscapeForTerminal(layout.root.string()) + " at " +
                             UrlOf(setup.listen, port) + "\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
    std::fflush(stderr);

    std::atomic<bool> signalled = false;
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        signalled = true;
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    // A server that ended by itself wakes the thread that waits for a signal.
    if (!signalled) ::kill(::getpid(), SIGTERM);
    stopper.join();
    std::fputs("tolvane: stopped serving\n", stderr);
    return listened ? 0 : 1;
}

}  // namespace tolvane::host::serve
