/*
 * Serves the exporter's metrics over HTTP or HTTPS with libmicrohttpd. The library's own threads
 * call onRequest for each request and onLog for its messages, and both get the shared State as
 * their context. start fills State from the settings, builds the daemon's option list (listening
 * socket, limits, TLS material) and keeps the startup messages, so a failed start can say why; the
 * destructor stops the daemon. A request passes the method check on its head, then the
 * client-certificate check, then basic auth, and only then reaches answerRequest with the metrics
 * callback.
 */
#include "HttpServer.h"

#include "ExporterCore.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace pyl71cli {

namespace {

// Memory for one connection's request head; a longer head is refused.
constexpr size_t connectionMemory = 16 * 1024;
// The realm named in the WWW-Authenticate challenge that goes with every 401.
constexpr const char* realm = "pyl71 exporter";

using Digest = std::array<unsigned char, 32>;

}  // namespace

struct HttpServer::State {
    Settings settings;
    Metrics metrics;
    std::string priorities;  // kept alive while the server runs
    MHD_Daemon* daemon = nullptr;

    // Messages of the server while it starts; later ones are dropped (a client
    // that talks plain HTTP to the TLS port is no news for the log).
    std::mutex logMutex;
    // True until MHD_start_daemon returns. onLog keeps messages only while it is set, and start
    // reads startLog only after clearing it under logMutex.
    bool starting = true;
    std::string startLog;

    // The passwords that matched, as salted digests, so that bcrypt's deliberate
    // cost is paid once per user and password rather than on every scrape.
    std::mutex authMutex;
    // The last digest that passed bcrypt for each configured user. A request whose digest equals
    // the stored one skips passwordMatches. Entries are only added or replaced.
    std::map<std::string, Digest> verified;
    // Filled with fresh random bytes in start, so each run of the server salts its digests
    // differently.
    std::array<unsigned char, 16> salt{};

    // SHA-256 over salt, user, a NUL byte and password. The NUL keeps user "ab" with password "c"
    // apart from user "a" with password "bc".
    Digest digestOf(const std::string& user, const std::string& password) const {
        std::string material(salt.begin(), salt.end());
        material += user;
        material += '\0';
        material += password;
        Digest digest{};
        gnutls_hash_fast(GNUTLS_DIG_SHA256, material.data(), material.size(), digest.data());
        return digest;
    }

    // Grants every request when no users are configured. Otherwise it reads the Basic credentials
    // and answers from the cache when the user is configured and the digest matches; else it runs
    // bcrypt. Only a bcrypt match for a configured user is cached, replacing that user's older
    // digest.
    bool authorised(MHD_Connection* connection) {
        if (settings.web.users.empty()) {
            return true;
        }
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        const bool given = user != nullptr;
        const std::string userText = given ? user : "";
        const std::string passwordText = password != nullptr ? password : "";
        // Both strings come from libmicrohttpd and are freed here once copied; a missing password
        // counts as empty.
        MHD_free(user);
        MHD_free(password);
        if (!given) {
            return false;
        }
        const auto known = settings.web.users.find(userText);
        // The digest is computed before authMutex is taken, so the lock covers only the map
        // lookup.
        const Digest digest = digestOf(userText, passwordText);
        {
            std::lock_guard lock(authMutex);
            const auto seen = verified.find(userText);
            if (known != settings.web.users.end() && seen != verified.end() &&
                seen->second == digest) {
                return true;
            }
        }
        // An unknown user costs the same hash as a known one.
        const std::string& hash =
            known != settings.web.users.end() ? known->second : settings.web.users.begin()->second;
        // begin() is valid because an empty user map returned early. For an unknown user the
        // bcrypt result is thrown away by the check below.
        const bool matches = passwordMatches(hash, passwordText);
        if (!matches || known == settings.web.users.end()) {
            return false;
        }
        std::lock_guard lock(authMutex);
        verified[userText] = digest;
        return true;
    }

    // What the client's certificate (if any) allows, as client_auth_type says.
    bool certificateAccepted(MHD_Connection* connection) const {
        // With no TLS, or with NoClientCert or RequestClientCert, the client's certificate is not
        // looked at here.
        if (!settings.web.tls || settings.web.tls->clientAuth == ClientAuth::none ||
            settings.web.tls->clientAuth == ClientAuth::request) {
            return true;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        // Without a GnuTLS session, the three stricter modes refuse.
        if (info == nullptr || info->tls_session == nullptr) {
            return false;
        }
        const auto session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned count = 0;
        // given: the peer sent at least one certificate. valid: GnuTLS verified it against the
        // trust list (the client CA) with no status flags set.
        const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
        unsigned status = 0;
        const bool valid =
            given && gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
        // Example: with verifyIfGiven, a client that sends no certificate passes, but one whose
        // certificate fails verification is refused. requireAny accepts even an unverified
        // certificate.
        switch (settings.web.tls->clientAuth) {
            case ClientAuth::requireAny: return given;
            case ClientAuth::verifyIfGiven: return !given || valid;
            case ClientAuth::requireAndVerify: return valid;
            default: return true;
        }
    }
};

namespace {

// Copies the body (MUST_COPY), so reply need not outlive the call. Adds Content-Type, and the
// allowed methods for a 405. Queues either a plain status or the Basic challenge, which carries
// the realm. Destroying the response after queuing releases only this reference.
MHD_Result queue(MHD_Connection* connection, const HttpReply& reply, bool authFailed = false) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    if (reply.status == 405) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const MHD_Result result =
        authFailed ? MHD_queue_basic_auth_fail_response(connection, realm, response)
                   : MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return result;
}

// libmicrohttpd first calls this with *perRequest null once the head is in, then once per body
// chunk, then with *uploadDataSize zero when the request is complete.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*uploadData*/, size_t* uploadDataSize,
                     void** perRequest) {
    auto& state = *static_cast<HttpServer::State*>(cls);
    // Its address only marks a request whose head has been seen; nothing reads its value.
    static int headSeen = 0;
    if (*perRequest == nullptr) {
        // The head: a method that nothing here takes is refused at once (and the
        // connection closed, its body unread); the others are answered when the
        // whole request is in, so that the connection can be kept for the next.
        *perRequest = &headSeen;
        // answerRequest is asked only for its verdict on the method here; its reply is sent only
        // when that verdict is 405.
        const auto refused = answerRequest(method, "", [] { return std::string(); });
        return refused.status == 405 ? queue(connection, refused) : MHD_YES;
    }
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;  // a body nobody asked for is read and dropped
        return MHD_YES;
    }
    // Order matters: a missing client certificate gives 403 before any password is checked, so
    // bcrypt runs only for connections that passed the certificate check.
    if (!state.certificateAccepted(connection)) {
        return queue(connection, errorReply(403, "Forbidden: no valid client certificate"));
    }
    if (!state.authorised(connection)) {
        // true makes queue send the Basic challenge instead of a bare 401.
        return queue(connection, errorReply(401, "Unauthorized"), true);
    }
    return queue(connection, answerRequest(method, url, state.metrics));
}

// Appends libmicrohttpd's messages to startLog while starting is set. The 512-byte buffer cuts
// each message to 511 characters.
void onLog(void* cls, const char* format, va_list args) {
    auto& state = *static_cast<HttpServer::State*>(cls);
    std::lock_guard lock(state.logMutex);
    if (!state.starting) {
        return;
    }
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), format, args);
    state.startLog += text.data();
}

}  // namespace

// Loads the cert and key, and the client CA when there is one, into credentials held by
// unique_ptr, so every return frees them. Each GnuTLS error is prefixed with the configuration key
// it belongs to.
std::string HttpServer::checkTls(const TlsSettings& tls) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        return "GnuTLS cannot allocate credentials";
    }
    const std::unique_ptr<gnutls_certificate_credentials_st,
                          decltype(&gnutls_certificate_free_credentials)>
        owned(credentials, gnutls_certificate_free_credentials);
    const auto datum = [](const std::string& pem) {
        return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                              static_cast<unsigned>(pem.size())};
    };
    const gnutls_datum_t cert = datum(tls.cert);
    const gnutls_datum_t key = datum(tls.key);
    const int rc =
        gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        return std::string("cert_file and key_file: ") + gnutls_strerror(rc);
    }
    if (!tls.clientCa.empty()) {
        const gnutls_datum_t ca = datum(tls.clientCa);
        // The call returns how many certificates it took: a negative value is a GnuTLS error, and
        // zero means the PEM held none.
        const int count =
            gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM);
        if (count <= 0) {
            return std::string("client_ca_file: ") +
                   (count < 0 ? gnutls_strerror(count) : "no certificate in it");
        }
    }
    return "";
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Stops the daemon's threads first. State, and the strings the daemon points into, go only
// afterwards, when state_ is destroyed.
HttpServer::~HttpServer() { MHD_stop_daemon(state_->daemon); }

std::unique_ptr<HttpServer> HttpServer::start(int listenFd, Settings settings, Metrics metrics,
                                              std::string& error) {
    auto state = std::make_unique<State>();
    state->settings = std::move(settings);
    state->metrics = std::move(metrics);
    // A fresh salt for this run's password cache.
    gnutls_rnd(GNUTLS_RND_NONCE, state->salt.data(), state->salt.size());
    const auto& tls = state->settings.web.tls;
    // The server gets a descriptor of its own (which it closes when it stops).
    const int serverFd = ::dup(listenFd);
    if (serverFd < 0) {
        error = std::string("cannot hand the listening socket to the HTTP server: ") +
                std::strerror(errno);
        return nullptr;
    }

    // MHD_USE_AUTO lets libmicrohttpd pick its polling mechanism. The internal polling thread,
    // with the pool below, serves connections without a loop in the caller. ERROR_LOG sends the
    // library's messages to onLog.
    unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    // The options are passed through MHD_OPTION_ARRAY and end with MHD_OPTION_END. The pointer
    // options point into State, which lives as long as the daemon.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, serverFd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, state->settings.threads, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, state->settings.idleTimeoutS, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, state->settings.maxConnections, nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(connectionMemory), nullptr},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onLog), state.get()},
    };
    if (tls) {
        flags |= MHD_USE_TLS;
        state->priorities = tlsPriorities(*tls);
        // The PEM strings live in state->settings, so their c_str pointers stay valid while the
        // daemon runs.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->cert.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key.c_str())});
        options.push_back(
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(state->priorities.c_str())});
        if (!tls->clientCa.empty()) {
            // This trust list is what gnutls_certificate_verify_peers2 in certificateAccepted
            // checks client certificates against.
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(tls->clientCa.c_str())});
        }
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    state->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, state.get(),
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    {
        // Cleared under logMutex, so no daemon thread is still appending when startLog is read
        // below.
        std::lock_guard lock(state->logMutex);
        state->starting = false;
    }
    if (state->daemon == nullptr) {
        error = "the HTTP server does not start";
        if (!state->startLog.empty()) {
            error += ": " + state->startLog;
            // Trailing newlines of the log are dropped, so the error does not end in a line break.
            while (!error.empty() && error.back() == '\n') {
                error.pop_back();
            }
        }
        return nullptr;
    }
    // The constructor is private, which is why make_unique cannot be used here.
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

}  // namespace pyl71cli
