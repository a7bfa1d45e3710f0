// The exporter's HTTP(S) server: libmicrohttpd on a few threads of its own,
// each watching its connections with epoll, so that clients that idle or send
// slowly never hold up another one's scrape. An idle connection is closed after
// `idleTimeoutS`; HTTP/1.1 keep-alive and HEAD work; a malformed request gets 400.
#ifndef PYL71_TOOLS_HTTP_SERVER_H
#define PYL71_TOOLS_HTTP_SERVER_H

#include "WebConfig.h"

#include <functional>
#include <memory>
#include <string>

namespace pyl71cli {

class HttpServer {
public:
    struct Settings {
        WebConfig web;
        unsigned idleTimeoutS = 10;
        unsigned threads = 4;
        unsigned maxConnections = 512;
    };
    // The body of /metrics, made from figures already at hand (never from a board).
    using Metrics = std::function<std::string()>;

    // Serves on a copy of the listening socket `listenFd` (the caller still
    // closes its own). nullptr with `error` set when it cannot start.
    static std::unique_ptr<HttpServer> start(int listenFd, Settings settings, Metrics metrics,
                                             std::string& error);
    // Whether GnuTLS takes the certificate, key and client CA: "" when it does,
    // else what is wrong, so that a bad file is refused before anything starts.
    static std::string checkTls(const TlsSettings& tls);

    ~HttpServer();  // stops the threads and closes every connection
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    struct State;

private:
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pyl71cli

#endif
