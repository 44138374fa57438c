/*
 * Relays PostgreSQL client connections from a loopback TCP port to the server's Unix socket and
 * injects one configured fault. An acceptor thread gives each client it takes its own Relay
 * thread, which cuts the client's bytes into messages and asks StepFor what to do with each one.
 * The atomic faulted_ is shared by the relays: the first to match claims the fault, and for the
 * silent faults the others fall quiet once they see it. One pipe wakes the threads at the end, and
 * another tells WaitForFault that the fault has come.
 */
#include "pg_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace tolvane::testing {
namespace {

// One message of the protocol, whole, from the front of `bytes`; the first
// a client sends has no type byte.
std::optional<std::string> TakeMessage(std::string& bytes, bool typed) {
    // The length field counts itself but not the type byte. A query of COMMIT is 'Q', a length of
    // 11 and 7 bytes of text with its zero, so whole is 5 - 4 + 11 = 12. Too few bytes leave the
    // buffer untouched for the next read to add to.
    const std::size_t head = typed ? 5 : 4;
    if (bytes.size() < head) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + head - 4, 4);
    const std::size_t whole = head - 4 + ntohl(length);
    if (bytes.size() < whole) return std::nullopt;
    std::string message = bytes.substr(0, whole);
    bytes.erase(0, whole);
    return message;
}

bool WriteAll(int descriptor, const std::string& bytes) {
    // A stream may take only part of the bytes, so the rest is sent from where the last write
    // stopped.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

int ConnectToServer(const std::filesystem::path& socketPath) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return server;
    ::close(server);
    return -1;
}

// These faults spread to every connection; the dropped answer hits one and leaves the other open
// ones working.
bool IsSilence(ProxyFault fault) { return fault != ProxyFault::kCommitAnswerDropped; }

}  // namespace

PgProxy::PgProxy(std::filesystem::path serverSocket, ProxySetup setup)
    : serverSocket_(std::move(serverSocket)), setup_(std::move(setup)) {
    int ends[2];
    // Close-on-exec keeps a program the test starts from holding the write end, which would hide
    // the close that stops the threads.
    if (::pipe2(ends, O_CLOEXEC) == 0) std::tie(stopRead_, stopWrite_) = std::pair(ends[0], ends[1]);
    if (::pipe2(ends, O_CLOEXEC) == 0) std::tie(faultRead_, faultWrite_) = std::pair(ends[0], ends[1]);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 for bind, so the kernel picks a free one and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (stopRead_ < 0 || faultRead_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        ADD_FAILURE() << "the proxy cannot listen: " << std::strerror(errno);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the stop pipe at once.
    acceptor_ = std::thread([this] { AcceptConnections(); });
}

PgProxy::~PgProxy() {
    ::close(stopWrite_);  // every thread's poll sees the end of the pipe
    // The acceptor goes first, because it alone adds to relays_; after that the vector no longer
    // changes and needs no lock.
    acceptor_.join();
    for (std::thread& relay : relays_) relay.join();
    for (const int descriptor : {listener_, stopRead_, faultRead_, faultWrite_}) ::close(descriptor);
}

std::string PgProxy::ConnectionText(const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=tolvane dbname=" + database +
           " sslmode=disable gssencmode=disable";
}

bool PgProxy::WaitForFault(std::chrono::milliseconds limit) const {
    // The byte is never read out of the pipe, so later calls return at once too.
    pollfd fault{faultRead_, POLLIN, 0};
    if (::poll(&fault, 1, static_cast<int>(limit.count())) == 1) return true;
    ADD_FAILURE() << "the proxy's fault did not come within " << limit.count() << " ms";
    return false;
}

void PgProxy::MarkFaulted() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(faultWrite_, &byte, 1);
}

void PgProxy::AcceptConnections() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents != 0) return;
        if (waits[0].revents == 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (setup_.refuseAfterFault && faulted_) {
            ::close(client);
            continue;
        }
        const std::lock_guard<std::mutex> held(relaysLock_);
        relays_.emplace_back([this, client] { Relay(client); });
    }
}

PgProxy::Step PgProxy::StepFor(const std::string& message, bool typed) {
    if (!typed) return Step::kPass;
    const char type = message[0];
    // The text begins at byte 5, after the type and the length; only a simple query that starts
    // with COMMIT in capitals counts.
    const bool commit = type == 'Q' && message.compare(5, 6, "COMMIT") == 0;
    // Searching for an empty text would match every query, so an empty setup_.query is ruled out
    // first.
    const bool query = (type == 'Q' || type == 'P') && !setup_.query.empty() &&
                       message.find(setup_.query) != std::string::npos;
    switch (setup_.fault) {
        case ProxyFault::kCommitAnswerDropped:
            // The exchange runs only on a match, and only the first caller over all connections
            // gets false from it, so the fault comes once.
            return commit && !faulted_.exchange(true) ? Step::kDropAnswer : Step::kPass;
        case ProxyFault::kSilentAtQuery:
            return query && !faulted_.exchange(true) ? Step::kSilentBefore : Step::kPass;
        case ProxyFault::kSilentInAnswer:
            return query && !faulted_.exchange(true) ? Step::kSilentInAnswer : Step::kPass;
        case ProxyFault::kSilentAtCommitAnswer:
            return commit && !faulted_.exchange(true) ? Step::kSilentAfter : Step::kPass;
        case ProxyFault::kSilentAtStartUp:
            break;
    }
    return Step::kPass;
}

void PgProxy::Relay(int client) {
    // A connection that begins in silence gets no server socket; poll skips the negative
    // descriptor, while the client and the stop pipe are still watched.
    bool silent = setup_.fault == ProxyFault::kSilentAtStartUp || (IsSilence(setup_.fault) && faulted_);
    if (setup_.fault == ProxyFault::kSilentAtStartUp && !faulted_.exchange(true)) MarkFaulted();
    const int server = silent ? -1 : ConnectToServer(serverSocket_);
    if (!silent && server < 0) {
        ::close(client);
        return;
    }
    std::string fromClient, fromServer;
    // swallowing: the answer is read to its end, and the client's
    // connection closed; answering: its first message passes, then silence.
    bool clientTyped = false, swallowing = false, answering = false;
    for (bool open = true; open;) {
        pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0 && errno != EINTR) break;
        if (waits[2].revents != 0) break;
        // Another connection's fault silences this one too.
        silent = silent || (IsSilence(setup_.fault) && faulted_ && !answering);
        char buffer[8192];
        if (waits[0].revents != 0) {
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            // In silence the bytes are read and dropped: poll does not keep reporting old data,
            // and the client's close is still seen.
            if (silent) continue;
            fromClient.append(buffer, static_cast<std::size_t>(got));
            while (auto message = TakeMessage(fromClient, clientTyped)) {
                const Step step = StepFor(*message, clientTyped);
                // With SSL and GSS negotiation off, the start-up message is the one untyped
                // message.
                clientTyped = true;
                if (step != Step::kSilentBefore && !WriteAll(server, *message)) open = false;
                if (step == Step::kPass) continue;
                // Told only after the write, so a test that waits for kSilentAtCommitAnswer wakes
                // once the COMMIT has been sent on.
                MarkFaulted();
                if (step == Step::kDropAnswer) swallowing = true;
                else if (step == Step::kSilentInAnswer) answering = true;
                else silent = true;
                // Messages already buffered behind this one must not reach the server.
                if (silent) break;
            }
        }
        if (waits[1].revents != 0) {
            const ssize_t got = ::read(server, buffer, sizeof buffer);
            if (got <= 0) break;
            if (silent) continue;
            if (answering) {
                fromServer.append(buffer, static_cast<std::size_t>(got));
                // One read can bring several messages or part of one; just the first whole one
                // goes on, and the rest stays in fromServer.
                if (const auto first = TakeMessage(fromServer, true)) {
                    if (!WriteAll(client, *first)) break;
                    answering = false;
                    silent = true;
                }
                continue;
            }
            if (!swallowing) {
                if (!WriteAll(client, std::string(buffer, static_cast<std::size_t>(got)))) break;
                continue;
            }
            // The commit's answer ends with ReadyForQuery: it is done, and
            // the client's connection goes without it.
            fromServer.append(buffer, static_cast<std::size_t>(got));
            while (auto message = TakeMessage(fromServer, true))
                if ((*message)[0] == 'Z') open = false;
        }
    }
    ::close(client);
    if (server >= 0) ::close(server);
}

}  // namespace tolvane::testing
