// Headless Chromium driven through its DevTools protocol on a pipe, for a
// test that needs the browser to act as a sysop's would: fill in a form and
// send it, with the headers and the text a browser sends, beyond loading a
// page. Every wait has a bound and fails the test when it passes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::testing {

class DevToolsBrowser {
public:
    // Starts `chromium` with the profile folder `profile`, and one page.
    DevToolsBrowser(const std::filesystem::path& chromium, const std::filesystem::path& profile);
    ~DevToolsBrowser();
    DevToolsBrowser(const DevToolsBrowser&) = delete;
    DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

    // Whether the browser started and its page is ready.
    bool Ready() const { return !session_.empty(); }
    // Loads `url` and waits for its load event.
    bool Open(const std::string& url);
    // The value of a JavaScript expression in the page, as JSON.
    nlohmann::json Evaluate(const std::string& expression);
    // Evaluates `expression`, which leads to another page (a click on a
    // form's button), and waits for that page's load event.
    bool EvaluateAndWaitForPage(const std::string& expression);

private:
    // The value of `expression`, or nullopt (with a failure) when it fails.
    std::optional<nlohmann::json> Run(const std::string& expression);
    void MarkPage();
    bool WaitForNewPage();
    // Sends a command and waits for its answer's result; null on an error.
    nlohmann::json Command(const std::string& method, const nlohmann::json& params, bool inPage = true);
    bool WaitForEvent(const std::string& method);
    // The next message from the browser, or nullopt when none comes in time.
    std::optional<nlohmann::json> Receive(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string received_;
    std::deque<nlohmann::json> events_;
    int nextId_ = 1;
    std::string session_;
};

}  // namespace tolvane::testing
