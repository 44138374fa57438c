// The web view's connections, taken so that no client can keep the others
// waiting. One thread waits on every connection at once and reads each
// request whole, headers and body, before a worker sees it: a request must
// arrive whole within a bound of the connection's opening (or of the answer
// before it), so a client that sends slowly holds no worker and is answered
// 408 in the end. A client address (an IPv6 one by its /64) has a capped
// number of connections open and of requests in the workers at once; when
// every place is taken, the connection that has waited longest for its
// request makes room for the new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "host/serve/request_frame.h"

namespace tolvane::host::serve {

struct GateLimits {
    std::chrono::milliseconds wholeRequest = std::chrono::seconds(10);
    std::chrono::milliseconds keptIdle = std::chrono::seconds(5);  // a kept connection's wait for its next request
    std::chrono::milliseconds writeStall = std::chrono::seconds(10);  // a client that reads nothing for this long is cut off
    std::size_t connections = 512;
    std::size_t connectionsPerAddress = 10;
    std::size_t workers = 8;
    std::size_t workersPerAddress = 4;
    std::size_t requestsPerConnection = 100;
    std::size_t bufferedBytes = 32 << 20;  // of every request still arriving, together
    FrameLimits frame;
};

struct GateSetup {
    GateLimits limits;
    httplib::Headers refusalHeaders;  // sent with every answer the gate gives itself
    std::function<void(std::string_view line)> log;  // one line for each request the gate refuses
};

class GatedServer : public httplib::Server {
public:
    explicit GatedServer(GateSetup setup);
    ~GatedServer() override;

    // Binds `host`:`port` (0: a free port) without SO_REUSEPORT, so that a
    // port another server listens on, another tolvane serve included, is
    // taken. The port, or -1.
    int Bind(const std::string& host, int port);
    // Serves the bound port until Stop(); false when it was never bound or
    // its socket failed.
    bool ServeConnections();
    // From any thread; the requests in the workers are answered first.
    void Stop();

private:
    class Gate;
    GateSetup setup_;
    std::unique_ptr<Gate> gate_;
};

}  // namespace tolvane::host::serve
