// The exporter's web configuration file: HTTPS and basic auth in the YAML that
// Prometheus exporters take with their web configuration option:
//
//   tls_server_config:
//     cert_file: server.crt
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients-ca.crt
//     min_version: TLS12
//   basic_auth_users:
//     prometheus: $2y$10$...   # a bcrypt hash (htpasswd -nBC 10 "")
//
// Relative file names are taken from the file's own folder.
#ifndef PYL71_TOOLS_WEB_CONFIG_H
#define PYL71_TOOLS_WEB_CONFIG_H

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pyl71cli {

enum class ClientAuth { none, request, requireAny, verifyIfGiven, requireAndVerify };

struct TlsSettings {
    std::string cert;      // PEM, read from cert_file
    std::string key;       // PEM, read from key_file
    std::string clientCa;  // PEM, read from client_ca_file ("" when none)
    ClientAuth clientAuth = ClientAuth::none;
    int minVersion = 2;  // 0 TLS 1.0 ... 3 TLS 1.3
    int maxVersion = 3;
};

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::map<std::string, std::string> users;  // user -> bcrypt hash
};

struct WebConfigLoad {
    std::optional<WebConfig> config;
    std::string error;  // "FILE:LINE: what is wrong"
};

WebConfigLoad loadWebConfig(const std::string& path);

// The GnuTLS priority string that allows the versions from min to max.
std::string tlsPriorities(const TlsSettings& tls);

// Whether `password` matches the bcrypt `hash`, by the system's crypt(3).
bool passwordMatches(const std::string& hash, std::string_view password);

}  // namespace pyl71cli

#endif
