/*
 * Starts a headless Chromium and drives one page of it over two pipes, in JSON messages that each
 * end in a NUL byte. The constructor creates the page and attaches a session, which page commands
 * and event waits then name. Command sends a request and reads until the answer with its id comes,
 * queueing events met on the way in events_, where WaitForEvent looks before it reads more. These
 * calls share their buffers without a lock, so an object serves one thread at a time.
 */
#include "devtools_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace tolvane::testing {
namespace {

// The limit for one answer or one event, not for a whole call: Open sends several commands and
// waits for events, each with a fresh 60 s.
constexpr std::chrono::seconds kLongestWait(60);

}  // namespace

DevToolsBrowser::DevToolsBrowser(const std::filesystem::path& chromium, const std::filesystem::path& profile) {
    // The browser reads commands on its descriptor 3 and answers on 4.
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make the pipes to the browser";
        return;
    }
    std::vector<std::string> args = {chromium.string(), "--headless", "--disable-gpu", "--no-first-run",
                                     "--remote-debugging-pipe", "--user-data-dir=" + profile.string()};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that its helper processes (renderer, GPU,
    // zygote) end with it: left running, they write into the profile while
    // the test removes it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(answers[1]);
    // Kept before the check of spawned, so that the destructor closes them after a failed start
    // too. With the browser's ends closed above, its death shows as end of file in Receive instead
    // of a wait to the deadline.
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << chromium;
        return;
    }
    // No session exists yet, so these two commands go to the browser itself. A failed Command has
    // already reported and returns null, for which contains is false.
    const nlohmann::json target = Command("Target.createTarget", {{"url", "about:blank"}}, false);
    if (!target.contains("targetId")) return;
    const nlohmann::json attached =
        Command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    if (!attached.contains("sessionId")) return;
    session_ = attached["sessionId"].get<std::string>();
    if (Command("Page.enable", nlohmann::json::object()).is_null()) session_.clear();
}

DevToolsBrowser::~DevToolsBrowser() {
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    // The negated pid signals the whole group made at the spawn, and waitpid then reaps the
    // browser. After a failed start pid_ is -1, whose negation would name process 1.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool DevToolsBrowser::Open(const std::string& url) {
    MarkPage();
    if (Command("Page.navigate", {{"url", url}}).is_null()) return false;
    return WaitForNewPage();
}

nlohmann::json DevToolsBrowser::Evaluate(const std::string& expression) {
    const std::optional<nlohmann::json> value = Run(expression);
    return value ? *value : nlohmann::json();
}

bool DevToolsBrowser::EvaluateAndWaitForPage(const std::string& expression) {
    // The mark must be set before the expression runs, since the expression may leave the page at
    // once.
    MarkPage();
    return Run(expression) && WaitForNewPage();
}

std::optional<nlohmann::json> DevToolsBrowser::Run(const std::string& expression) {
    const nlohmann::json result = Command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (result.is_null() || result.contains("exceptionDetails")) {
        ADD_FAILURE() << "the page could not evaluate " << expression << ": " << result.dump();
        return std::nullopt;
    }
    return result["result"].value("value", nlohmann::json());
}

// A load event may be the page's that was there before (about:blank's
// comes late): the page that is loaded lacks the mark.
void DevToolsBrowser::MarkPage() { Run("window.tolvaneTestOldPage = true"); }

bool DevToolsBrowser::WaitForNewPage() {
    for (;;) {
        if (!WaitForEvent("Page.loadEventFired")) return false;
        // With the mark still there the event was the old page's, so the loop waits for another. A
        // load event that arrives while this Run awaits its answer is queued by Command and not
        // lost.
        const std::optional<nlohmann::json> fresh = Run("window.tolvaneTestOldPage === undefined");
        if (!fresh) return false;
        if (*fresh == true) return true;
    }
}

nlohmann::json DevToolsBrowser::Command(const std::string& method, const nlohmann::json& params, bool inPage) {
    const int id = nextId_++;
    nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
    if (inPage) command["sessionId"] = session_;
    // dump escapes control characters, so a NUL can only be the end of the message.
    const std::string bytes = command.dump() + '\0';
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote = ::write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ADD_FAILURE() << "the browser took no command " << method;
            return nullptr;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (const std::optional<nlohmann::json> message = Receive(deadline)) {
        if (!message->contains("id")) {
            events_.push_back(*message);
            continue;
        }
        // An answer with another id belongs to a command that gave up earlier, so it is dropped.
        if ((*message)["id"] != id) continue;
        if (message->contains("error")) {
            ADD_FAILURE() << method << " failed: " << (*message)["error"].dump();
            return nullptr;
        }
        return (*message)["result"];
    }
    ADD_FAILURE() << "the browser did not answer " << method;
    return nullptr;
}

bool DevToolsBrowser::WaitForEvent(const std::string& method) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    for (;;) {
        while (!events_.empty()) {
            const nlohmann::json event = std::move(events_.front());
            events_.pop_front();
            // Events that do not match are discarded, so a later wait cannot find them.
            // Browser-level events carry no sessionId and so do not match the page's session.
            if (event.value("method", "") == method && event.value("sessionId", "") == session_) return true;
        }
        const std::optional<nlohmann::json> message = Receive(deadline);
        if (!message) break;
        if (!message->contains("id")) events_.push_back(*message);
    }
    ADD_FAILURE() << "the browser never sent " << method;
    return false;
}

std::optional<nlohmann::json> DevToolsBrowser::Receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // One read may bring several messages or part of one: whatever follows the first NUL stays
        // in received_ for the next round or call. Messages already buffered are returned even
        // past the deadline.
        const std::size_t end = received_.find('\0');
        if (end != std::string::npos) {
            nlohmann::json message = nlohmann::json::parse(received_.substr(0, end), nullptr, false);
            received_.erase(0, end + 1);
            if (!message.is_discarded()) return message;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fromBrowser_ < 0) return std::nullopt;
        pollfd readable{fromBrowser_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char block[65536];
        const ssize_t got = ::read(fromBrowser_, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        received_.append(block, static_cast<std::size_t>(got));
    }
}

}  // namespace tolvane::testing
