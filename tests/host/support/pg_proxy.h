// A proxy on 127.0.0.1 in front of a PostgreSQL server's Unix socket, for
// the faults of a network between a run and its server. It passes the
// protocol's messages whole until its fault comes; the client connects with
// sslmode=disable gssencmode=disable, so that each message is plain.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::testing {

enum class ProxyFault {
    // The answer to the first COMMIT is lost: the proxy lets the server
    // finish it, then closes the client's connection without a word.
    kCommitAnswerDropped,
    // Silent from the first byte of every connection.
    kSilentAtStartUp,
    // Silent, either way and on every connection, from the first query that
    // holds `query`, which the server never sees.
    kSilentAtQuery,
    // The first query that holds `query` reaches the server, and the first
    // message of its answer comes back (a COPY's start, a result's
    // columns), then nothing, on any connection.
    kSilentInAnswer,
    // The first COMMIT reaches the server, but nothing comes back from then
    // on, on any connection.
    kSilentAtCommitAnswer,
};

struct ProxySetup {
    ProxySetup(ProxyFault fault, std::string query = "", bool refuseAfterFault = false)
        : fault(fault), query(std::move(query)), refuseAfterFault(refuseAfterFault) {}

    ProxyFault fault;
    std::string query;  // for kSilentAtQuery and kSilentInAnswer
    // kCommitAnswerDropped: a connection after the drop is closed at once,
    // instead of passing whole.
    bool refuseAfterFault;
};

class PgProxy {
public:
    PgProxy(std::filesystem::path serverSocket, ProxySetup setup);
    ~PgProxy();
    PgProxy(const PgProxy&) = delete;
    PgProxy& operator=(const PgProxy&) = delete;

    int Port() const { return port_; }
    // A libpq keyword text for `database` through the proxy.
    std::string ConnectionText(const std::string& database) const;
    bool Faulted() const { return faulted_; }
    // Waits until the fault has come, within `limit`: for a test that acts
    // then. False, with a failure, when it did not.
    bool WaitForFault(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    void AcceptConnections();
    void Relay(int client);
    // What the client's next message does to the relay: pass it, or fall
    // silent before or after it reaches the server.
    enum class Step { kPass, kSilentBefore, kSilentAfter, kSilentInAnswer, kDropAnswer };
    Step StepFor(const std::string& message, bool typed);
    void MarkFaulted();

    std::filesystem::path serverSocket_;
    ProxySetup setup_;
    int listener_ = -1;
    int port_ = 0;
    int stopRead_ = -1, stopWrite_ = -1;     // readable once the proxy stops
    int faultRead_ = -1, faultWrite_ = -1;   // readable once the fault came
    std::atomic<bool> faulted_{false};
    std::thread acceptor_;
    std::mutex relaysLock_;
    std::vector<std::thread> relays_;
};

}  // namespace tolvane::testing
