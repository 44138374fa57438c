/*
 * Runs an event loop on one thread that accepts connections, gathers each request until it is
 * whole and only then gives it to a pool of workers, which answer through the HTTP library. A
 * connection goes from kArriving to kWaiting to kWorking, then back to kArriving for its next
 * request or on to kClosed. The loop's thread alone changes the connection list and the counts; a
 * worker changes just the connection it was given, hands it back through the locked `returned_`
 * list and wakes the loop by an eventfd. Bind must succeed before ServeConnections, which blocks
 * until Stop or a failure.
 */
#include "host/serve/request_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane::host::serve {
namespace {

using Clock = std::chrono::steady_clock;

// What the caps count a client by: its IPv4 address (also when it comes
// mapped into IPv6), or the /64 that an IPv6 address belongs to, since one
// client may hold every address of one.
std::string AddressKey(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
        return text;
    }
    if (peer.ss_family == AF_INET6) {
        in6_addr address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        // The IPv4 address is the last four of the sixteen bytes. Without this case all IPv4
        // clients of a dual-stack listener would get the same /64 key and share one cap.
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
            return text;
        }
        std::fill(address.s6_addr + 8, address.s6_addr + 16, std::uint8_t{0});
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
        return std::string(text) + "/64";
    }
    return "local";
}

// Leaves `ip` and `port` as they were when getnameinfo fails. The numeric flags keep it from a
// name lookup, which could hold up a worker.
void NumericAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

const char* StatusWords(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        default: return "Service Unavailable";
    }
}

// poll takes an int, and a negative one means to wait for ever. A time already past must therefore
// become 0: -5 ms gives 0, and a duration too long for an int gives INT_MAX.
int Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::int64_t>(duration.count(), 0, INT_MAX));
}

// As much of `bytes` as the socket takes now: the gate never waits on a
// client to write to it.
void SendWithoutWaiting(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL, because writing to a socket the client has closed would otherwise raise
        // SIGPIPE, which ends the process by default. What the socket's buffer has no room for is
        // dropped.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// One client's socket and the state of its current request. The gate's thread owns it in every
// stage but kWorking; then it is the worker's until it is put into `returned_`. The gate holds it
// by unique_ptr, so its address stays the same while the list grows or shrinks.
struct Connection {
    enum class Stage { kArriving, kWaiting, kWorking, kClosed };

    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    std::string address;   // AddressKey
    std::string received;  // the request that is arriving, and any that the client sent after it
    std::size_t requestLength = 0;  // of `received`, once the request is whole
    Stage stage = Stage::kArriving;
    Clock::time_point since;     // when it began to wait for this request
    Clock::time_point deadline;  // the request is whole by then
    std::optional<Clock::time_point> idleUntil;  // a kept connection's first byte of the next request
    bool continued = false;      // "100 Continue" sent for this request
    std::size_t served = 0;
    bool keep = false;           // set by the worker: the connection may carry another request
};

// A request read whole already, as the HTTP library reads it; its answer
// written to the socket with a bound on each wait for the client to read.
class GateStream final : public httplib::Stream {
public:
    GateStream(const Connection& connection, std::chrono::milliseconds writeStall)
        : connection_(connection), stall_(Milliseconds(writeStall)) {}

    // Ends at requestLength, not at the end of `received`, so that the library does not read into
    // a request sent behind this one. There read gives 0, the end of the stream.
    bool is_readable() const override { return read_ < connection_.requestLength; }
    bool is_writable() const override { return WaitWritable(); }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t length = std::min(size, connection_.requestLength - read_);
        std::memcpy(ptr, connection_.received.data() + read_, length);
        read_ += length;
        return static_cast<ssize_t>(length);
    }
    // Returns once every byte is handed to the socket or the answer has failed. A full send buffer
    // shows as EAGAIN and leads to a wait of at most `stall_`; when that runs out, the write gives
    // -1 and the worker is free again.
    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t wrote = ::send(connection_.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0) {
                sent += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno == EINTR) {
                continue;
            } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitWritable()) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(sent);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        NumericAddress(connection_.peer, connection_.peerLength, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            NumericAddress(local, length, ip, port);
    }
    socket_t socket() const override { return connection_.fd; }

private:
    bool WaitWritable() const {
        pollfd writable{connection_.fd, POLLOUT, 0};
        int ready = 0;
        while ((ready = ::poll(&writable, 1, stall_)) < 0 && errno == EINTR) {
        }
        return ready > 0 && (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    const Connection& connection_;
    int stall_;
    std::size_t read_ = 0;
};

}  // namespace

// The loop and its bookkeeping. As a nested class it may use the protected members of the
// library's server. It keeps references into the GatedServer's `setup_`, which must outlive it:
// there `setup_` is declared before `gate_` and so is destroyed after it.
class GatedServer::Gate {
public:
    Gate(GatedServer& server, const GateSetup& setup)
        : server_(server), setup_(setup), limits_(setup.limits), wake_(::eventfd(0, EFD_CLOEXEC)) {}
    ~Gate() {
        if (wake_ >= 0) ::close(wake_);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    bool Run(int listener);
    void Stop() {
        stopping_ = true;
        Wake();
    }

private:
    // One entry for each address with a connection open; Close removes it with the last one, so
    // the map does not grow with every address ever seen.
    struct AddressLoad {
        std::size_t open = 0;
        std::size_t working = 0;
    };

    // Joins the workers however the gate's loop ends.
    struct Workers {
        httplib::ThreadPool pool;
        explicit Workers(std::size_t count) : pool(count) {}
        ~Workers() { pool.shutdown(); }
    };

    // An eventfd adds up what is written to it and stays readable until it is read, so a wake sent
    // before the loop gets to poll is not lost, and several in a row may cost one round.
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(wake_, &one, sizeof one);
    }

    int PollTimeout(Clock::time_point now) const;
    void AcceptAll(int listener, Clock::time_point now);
    void Admit(int fd, const sockaddr_storage& peer, socklen_t peerLength, Clock::time_point now);
    bool MakeRoom();
    void ReadFrom(Connection& connection);
    void Frame(Connection& connection);
    void ExpireWaits(Clock::time_point now);
    void Dispatch(httplib::ThreadPool& pool);
    void Work(Connection& connection);
    void TakeBack(Clock::time_point now);
    void Refuse(Connection& connection, int status, const std::string& line);
    void Close(Connection& connection);
    void BeginRequest(Connection& connection, Clock::time_point now);
    std::string Refusal(int status, const std::string& line) const;
    std::size_t OpenConnections() const;

    GatedServer& server_;
    const GateSetup& setup_;
    const GateLimits& limits_;
    int wake_;
    std::atomic<bool> stopping_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::map<std::string, AddressLoad> loads_;
    std::size_t buffered_ = 0;  // the bytes of connections not in a worker
    std::size_t working_ = 0;
    std::mutex returnedMutex_;
    std::vector<Connection*> returned_;  // by the workers, for the gate to take back
};

// Each round polls, takes back what the workers have finished, reads, accepts, expires and
// dispatches. Reading comes before expiring, so that bytes already here count before a deadline is
// judged, and before accepting, so that a request just become whole can no longer be closed by
// MakeRoom. On the way out, connections not in a worker are closed at once, the others as they
// come back. False for a failure of the eventfd, the listener or poll, true after Stop.
bool GatedServer::Gate::Run(int listener) {
    if (wake_ < 0) return false;
    // The library's backlog of 5 would turn away a burst of clients before
    // the gate could see them.
    ::listen(listener, SOMAXCONN);
    // AcceptAll accepts until no client is left, and on a blocking listener its last call would
    // stop the whole loop.
    if (::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0) return false;
    bool failed = false;
    {
        Workers workers(limits_.workers);
        std::vector<pollfd> polled;
        std::vector<Connection*> arriving;
        while (!stopping_) {
            // Slot 0 is the listener, 1 the eventfd, and i + 2 belongs to arriving[i]. Connections
            // in other stages are not polled, so a client cannot pile up more bytes here while its
            // request waits or is answered.
            polled = {{listener, POLLIN, 0}, {wake_, POLLIN, 0}};
            arriving.clear();
            for (const std::unique_ptr<Connection>& connection : connections_)
                if (connection->stage == Connection::Stage::kArriving) {
                    polled.push_back({connection->fd, POLLIN, 0});
                    arriving.push_back(connection.get());
                }
            if (::poll(polled.data(), polled.size(), PollTimeout(Clock::now())) < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (polled[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                TakeBack(now);
            }
            if (stopping_) break;
            if ((polled[0].revents & (POLLERR | POLLNVAL)) != 0) {
                failed = true;
                break;
            }
            // The stage is looked at again because reading one connection can refuse another when
            // the buffers are over their bound. The pointers stay valid, since closed connections
            // leave the list only at the end of the round.
            for (std::size_t i = 0; i < arriving.size(); ++i)
                if (polled[i + 2].revents != 0 && arriving[i]->stage == Connection::Stage::kArriving)
                    ReadFrom(*arriving[i]);
            if ((polled[0].revents & POLLIN) != 0) AcceptAll(listener, now);
            ExpireWaits(now);
            Dispatch(workers.pool);
            std::erase_if(connections_, [](const std::unique_ptr<Connection>& connection) {
                return connection->stage == Connection::Stage::kClosed;
            });
        }
        // Set after a failure too, so that TakeBack closes each connection instead of keeping it
        // for a request that no one would read.
        stopping_ = true;
        for (const std::unique_ptr<Connection>& connection : connections_)
            if (connection->stage != Connection::Stage::kWorking) Close(*connection);
        while (working_ > 0) {
            pollfd woken{wake_, POLLIN, 0};
            if (::poll(&woken, 1, -1) < 0 && errno != EINTR) break;
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
            TakeBack(Clock::now());
        }
    }
    // Only after the block above, whose end joins the workers: they hold pointers to these
    // connections.
    connections_.clear();
    return !failed;
}

// The time until the next arriving connection is due, or -1, no limit, when there is none. Waiting
// and working ones need no timer, since a worker that finishes wakes the loop.
int GatedServer::Gate::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> first;
    for (const std::unique_ptr<Connection>& connection : connections_) {
        if (connection->stage != Connection::Stage::kArriving) continue;
        const Clock::time_point due = connection->idleUntil.value_or(connection->deadline);
        if (!first || due < *first) first = due;
    }
    if (!first) return -1;
    // Rounded up, so that the wake comes after the time, not a moment before.
    return Milliseconds(std::chrono::ceil<std::chrono::milliseconds>(*first - now));
}

void GatedServer::Gate::AcceptAll(int listener, Clock::time_point now) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd, peer, length, now);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the longest wait gives its own up, and the
        // next round of the loop accepts again.
        if (errno == EMFILE || errno == ENFILE) MakeRoom();
        return;
    }
}

// Takes on an accepted socket, or answers 503 and closes it. The address's cap comes first, so
// that a client over its own share does not push out another's connection: with the default of 10,
// its eleventh is turned away even while the server has room.
void GatedServer::Gate::Admit(int fd, const sockaddr_storage& peer, socklen_t peerLength, Clock::time_point now) {
    const std::string address = AddressKey(peer);
    const auto load = loads_.find(address);
    std::string full;
    if (load != loads_.end() && load->second.open >= limits_.connectionsPerAddress)
        full = "too many connections from one address";
    // Making room may close this address's own last connection, and its count with it.
    else if (OpenConnections() >= limits_.connections && !MakeRoom())
        full = "too many connections";
    if (!full.empty()) {
        SendWithoutWaiting(fd, Refusal(503, full));
        ::close(fd);
        if (setup_.log) setup_.log("503 " + full);
        return;
    }
    // The library writes an answer's head and its body apart: without this
    // the body of every answer after a connection's first waits for the
    // client's delayed acknowledgement of the head (some 40 ms).
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->peerLength = peerLength;
    connection->address = address;
    ++loads_[address].open;
    BeginRequest(*connection, now);
    // A new connection has the whole of wholeRequest for its first byte; the idle bound is for
    // kept ones.
    connection->idleUntil.reset();
    connections_.push_back(std::move(connection));
}

// Closes the connection that has waited longest for a request still
// arriving; false when no connection is arriving.
bool GatedServer::Gate::MakeRoom() {
    Connection* longest = nullptr;
    for (const std::unique_ptr<Connection>& connection : connections_)
        if (connection->stage == Connection::Stage::kArriving && (!longest || connection->since < longest->since))
            longest = connection.get();
    if (longest == nullptr) return false;
    Refuse(*longest, 503, "the server is full; the request that had waited longest gave way");
    return true;
}

// One recv a round, so that a fast sender takes turns with the others. The new bytes are framed at
// once, then the total is checked: over the bound, the largest request still arriving is refused.
// That may be this very connection, so the caller must not count on it being open afterwards.
void GatedServer::Gate::ReadFrom(Connection& connection) {
    char block[16384];
    const ssize_t got = ::recv(connection.fd, block, sizeof block, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) return Close(connection);
    connection.received.append(block, static_cast<std::size_t>(got));
    buffered_ += static_cast<std::size_t>(got);
    connection.idleUntil.reset();
    Frame(connection);
    if (buffered_ <= limits_.bufferedBytes) return;
    Connection* largest = nullptr;
    for (const std::unique_ptr<Connection>& other : connections_)
        if (other->stage == Connection::Stage::kArriving &&
            (!largest || other->received.size() > largest->received.size()))
            largest = other.get();
    if (largest != nullptr) Refuse(*largest, 503, "the server holds too many requests still arriving");
}

// Judges the bytes so far and moves the connection on: refused and closed, whole and kWaiting, or
// still arriving. `continued` is needed because an incomplete body is framed again with every
// block, and each time the frame asks for "100 Continue".
void GatedServer::Gate::Frame(Connection& connection) {
    const RequestFrame frame = FrameRequest(connection.received, limits_.frame);
    switch (frame.state) {
        case RequestFrame::State::kRefused: return Refuse(connection, frame.status, frame.line);
        case RequestFrame::State::kComplete:
            connection.requestLength = frame.length;
            connection.stage = Connection::Stage::kWaiting;
            return;
        case RequestFrame::State::kIncomplete:
            if (frame.waitsToContinue && !connection.continued) {
                SendWithoutWaiting(connection.fd, "HTTP/1.1 100 Continue\r\n\r\n");
                connection.continued = true;
            }
            return;
    }
}

// The deadline counts from the start of the wait, not from the last byte, so sending slowly does
// not extend it: with the default of 10 s, a new client that sends one byte a second still gets
// the 408.
void GatedServer::Gate::ExpireWaits(Clock::time_point now) {
    const std::string late = "the request did not arrive whole within " +
                             std::to_string(limits_.wholeRequest.count() / 1000) + " s";
    for (const std::unique_ptr<Connection>& connection : connections_) {
        if (connection->stage != Connection::Stage::kArriving) continue;
        if (connection->idleUntil && now >= *connection->idleUntil) Close(*connection);
        // A connection that never sent a byte is one a browser opened ahead.
        else if (now >= connection->deadline && connection->received.empty()) Close(*connection);
        else if (now >= connection->deadline) Refuse(*connection, 408, late);
    }
}

// Longest wait first, as far as workers are free. An address at its cap is passed over, not waited
// for: with the default of 4, five requests from one address and a later one from another send out
// the first four, then the other's. Counts and stage change before enqueue, because the worker may
// start at once.
void GatedServer::Gate::Dispatch(httplib::ThreadPool& pool) {
    std::vector<Connection*> waiting;
    for (const std::unique_ptr<Connection>& connection : connections_)
        if (connection->stage == Connection::Stage::kWaiting) waiting.push_back(connection.get());
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Connection* a, const Connection* b) { return a->since < b->since; });
    for (Connection* connection : waiting) {
        if (working_ >= limits_.workers) return;
        AddressLoad& load = loads_[connection->address];
        if (load.working >= limits_.workersPerAddress) continue;
        ++load.working;
        ++working_;
        buffered_ -= connection->received.size();
        connection->stage = Connection::Stage::kWorking;
        pool.enqueue([this, connection] { Work(*connection); });
    }
}

// On a worker: the request answered, the connection handed back.
void GatedServer::Gate::Work(Connection& connection) {
    // `served` counts the answers before this one: with the default of 100, the request that finds
    // it at 99 is the last. The library is told, so that its answer carries "Connection: close".
    const bool last = connection.served + 1 >= limits_.requestsPerConnection || stopping_;
    bool clientCloses = false;
    bool answered = false;
    // An exception counts as no answer, and the connection is closed later. It must still be
    // handed back: otherwise `working_` would not come down, and the end of Run would wait for
    // ever.
    try {
        GateStream stream(connection, limits_.writeStall);
        answered = server_.process_request(stream, last, clientCloses, nullptr);
    } catch (...) {
        answered = false;
    }
    // Written before the connection goes into `returned_`, for from then on the gate may reuse or
    // close it and the worker must not touch it.
    connection.keep = answered && !clientCloses && !last;
    {
        const std::lock_guard<std::mutex> lock(returnedMutex_);
        returned_.push_back(&connection);
    }
    Wake();
}

// Undoes what Dispatch counted and cuts the answered request off `received`. Bytes behind it are
// framed here, since poll reports only what is still in the socket, not what has been read
// already. The stage turns to kArriving before Close, which would otherwise leave the bytes just
// added in `buffered_`.
void GatedServer::Gate::TakeBack(Clock::time_point now) {
    std::vector<Connection*> back;
    {
        const std::lock_guard<std::mutex> lock(returnedMutex_);
        back.swap(returned_);
    }
    for (Connection* connection : back) {
        --working_;
        --loads_[connection->address].working;
        connection->received.erase(0, connection->requestLength);
        buffered_ += connection->received.size();
        connection->stage = Connection::Stage::kArriving;
        if (!connection->keep || stopping_) {
            Close(*connection);
            continue;
        }
        ++connection->served;
        BeginRequest(*connection, now);
        // A request the client sent behind the last may be whole already.
        if (!connection->received.empty()) Frame(*connection);
    }
}

void GatedServer::Gate::BeginRequest(Connection& connection, Clock::time_point now) {
    connection.requestLength = 0;
    connection.continued = false;
    connection.since = now;
    connection.deadline = now + limits_.wholeRequest;
    connection.idleUntil = now + limits_.keptIdle;
}

std::string GatedServer::Gate::Refusal(int status, const std::string& line) const {
    const std::string body = line + "\n";
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + StatusWords(status) +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : setup_.refusalHeaders) response += name + ": " + value + "\r\n";
    return response + "\r\n" + body;
}

void GatedServer::Gate::Refuse(Connection& connection, int status, const std::string& line) {
    SendWithoutWaiting(connection.fd, Refusal(status, line));
    if (setup_.log) setup_.log(std::to_string(status) + " " + line);
    Close(connection);
}

// A second call does nothing. The object stays in the list as kClosed until Run erases it, so that
// loops over the list and the pointers in `arriving` stay valid. Not to be called while a worker
// has the connection, as the worker still uses the descriptor.
void GatedServer::Gate::Close(Connection& connection) {
    if (connection.stage == Connection::Stage::kClosed) return;
    if (connection.stage != Connection::Stage::kWorking) buffered_ -= connection.received.size();
    ::close(connection.fd);
    connection.fd = -1;
    connection.stage = Connection::Stage::kClosed;
    const auto load = loads_.find(connection.address);
    if (load != loads_.end() && --load->second.open == 0 && load->second.working == 0) loads_.erase(load);
}

// Closed connections stay in the list until the round ends, so its size could count too many.
std::size_t GatedServer::Gate::OpenConnections() const {
    return static_cast<std::size_t>(std::count_if(
        connections_.begin(), connections_.end(),
        [](const std::unique_ptr<Connection>& connection) { return connection->stage != Connection::Stage::kClosed; }));
}

GatedServer::GatedServer(GateSetup setup) : setup_(std::move(setup)) {
    // Built from `setup_`, not from the parameter, which has been moved from and ends with the
    // constructor, while the gate keeps references.
    gate_ = std::make_unique<Gate>(*this, setup_);
    // Not the library's SO_REUSEPORT, with which a second server on the
    // port would share it without a word. SO_REUSEADDR alone lets a
    // restarted server bind while the last one's connections close.
    set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_payload_max_length(setup_.limits.frame.largestBody);
}

// Run leaves the listener open when it returns, so it is closed here.
GatedServer::~GatedServer() {
    if (svr_sock_ != INVALID_SOCKET) ::close(svr_sock_);
}

int GatedServer::Bind(const std::string& host, int port) {
    if (port == 0) return bind_to_any_port(host);
    return bind_to_port(host, port) ? port : -1;
}

bool GatedServer::ServeConnections() {
    const socket_t listener = svr_sock_;
    if (listener == INVALID_SOCKET) return false;
    return gate_->Run(listener);
}

void GatedServer::Stop() { gate_->Stop(); }

}  // namespace tolvane::host::serve
