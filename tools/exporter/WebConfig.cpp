/*
 * Reads the exporter's YAML web configuration into a WebConfig. loadWebConfig parses the file,
 * walks its two top-level keys and hands their values to readTls and readUsers, which check each
 * value through a Reader. The Reader knows the file's path and folder, turns each mistake into a
 * Refusal carrying path and line, and reads named files relative to that folder. loadWebConfig
 * catches Refusal and yaml-cpp's exceptions and returns either a config or one error text.
 * tlsPriorities and passwordMatches serve the running server: one makes a GnuTLS priority string,
 * the other checks a password against bcrypt.
 */
#include "WebConfig.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace pyl71cli {

namespace {

// The index is the version number kept in TlsSettings, from TLS10 as 0 to TLS13 as 3, matching
// gnutlsNames in tlsPriorities.
constexpr std::array<std::string_view, 4> versionNames = {"TLS10", "TLS11", "TLS12", "TLS13"};

struct ClientAuthName {
    std::string_view name;
    ClientAuth value;
};
// The accepted spellings of client_auth_type, each with the mode that certificateAccepted acts on.
constexpr std::array<ClientAuthName, 5> clientAuthNames = {{
    {"NoClientCert", ClientAuth::none},
    {"RequestClientCert", ClientAuth::request},
    {"RequireAnyClientCert", ClientAuth::requireAny},
    {"VerifyClientCertIfGiven", ClientAuth::verifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::requireAndVerify},
}};

// A mistake in the file, reported with the line it is on.
struct Refusal {
    std::string text;
};

class Reader {
public:
    // folder_ keeps the trailing slash: "conf/web.yml" gives "conf/", while a bare "web.yml" gives
    // "", so its files are opened from the working directory.
    explicit Reader(std::string path) : path_(std::move(path)) {
        const auto slash = path_.rfind('/');
        folder_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    }

    // yaml-cpp counts lines from zero, hence the +1; a node without a position reports the path
    // alone. Throwing ends the whole load at the first mistake.
    [[noreturn]] void refuse(const YAML::Node& at, const std::string& what) const {
        const YAML::Mark mark = at.Mark();
        throw Refusal{path_ +
                      (mark.is_null() ? std::string() : ":" + std::to_string(mark.line + 1)) +
                      ": " + what};
    }

    std::string text(const YAML::Node& node, const std::string& key) const {
        // Only a scalar passes; a mapping or a sequence where a string belongs is refused with the
        // key's name.
        if (!node.IsScalar()) {
            refuse(node, key + " must be a string");
        }
        return node.Scalar();
    }

    // The file a key names, relative to the configuration's folder.
    std::string fileContents(const YAML::Node& node, const std::string& key) const {
        std::string name = text(node, key);
        if (name.empty()) {
            refuse(node, key + " is empty");
        }
        // An absolute name is used as given. A relative one such as "certs/a.pem" beside
        // "conf/web.yml" opens "conf/certs/a.pem". The contents come back byte for byte.
        if (name.front() != '/') {
            name = folder_ + name;
        }
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            refuse(node, key + ": cannot read " + name + ": " + std::strerror(errno));
        }
        std::ostringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string folder_;
};

// Returns the position of the name in versionNames. refuse never returns, so the end of the
// function needs no value.
int versionOf(const Reader& reader, const YAML::Node& node, const std::string& key) {
    const std::string name = reader.text(node, key);
    for (size_t i = 0; i < versionNames.size(); ++i) {
        if (versionNames[i] == name) {
            return static_cast<int>(i);
        }
    }
    reader.refuse(node, key + " must be TLS10, TLS11, TLS12 or TLS13, not \"" + name + "\"");
}

// Keys may come in any order, so the rules that tie keys together are checked only after the loop.
TlsSettings readTls(const Reader& reader, const YAML::Node& node) {
    if (!node.IsMap()) {
        reader.refuse(node, "tls_server_config must be a mapping");
    }
    TlsSettings tls;
    bool haveCert = false;
    bool haveKey = false;
    // The client_ca_file node is kept so that a refusal about it points at its own line rather
    // than at the mapping.
    std::optional<YAML::Node> caNode;
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        const YAML::Node& value = entry.second;
        if (key == "cert_file") {
            tls.cert = reader.fileContents(value, key);
            haveCert = true;
        } else if (key == "key_file") {
            tls.key = reader.fileContents(value, key);
            haveKey = true;
        } else if (key == "client_ca_file") {
            tls.clientCa = reader.fileContents(value, key);
            caNode = value;
        } else if (key == "client_auth_type") {
            const std::string name = reader.text(value, key);
            bool known = false;
            // The loop does not stop at a match; the spellings are distinct, so at most one of
            // them sets clientAuth.
            for (const auto& [spelled, auth] : clientAuthNames) {
                if (spelled == name) {
                    tls.clientAuth = auth;
                    known = true;
                }
            }
            if (!known) {
                reader.refuse(value, "client_auth_type \"" + name +
                                         "\" is none of NoClientCert, RequestClientCert, "
                                         "RequireAnyClientCert, VerifyClientCertIfGiven, "
                                         "RequireAndVerifyClientCert");
            }
        } else if (key == "min_version") {
            tls.minVersion = versionOf(reader, value, key);
        } else if (key == "max_version") {
            tls.maxVersion = versionOf(reader, value, key);
        } else {
            reader.refuse(entry.first,
                          "unknown key \"" + key +
                              "\" in tls_server_config (this exporter takes cert_file, key_file, "
                              "client_auth_type, client_ca_file, min_version, max_version)");
        }
    }
    if (!haveCert || !haveKey) {
        reader.refuse(node, "tls_server_config needs both cert_file and key_file");
    }
    // min_version defaults to TLS12 and max_version to TLS13. So "min_version: TLS13" alone
    // passes, while "max_version: TLS11" alone is refused.
    if (tls.minVersion > tls.maxVersion) {
        reader.refuse(node, "min_version is newer than max_version");
    }
    // The certificates of clients are asked for only with a CA to check them by.
    if (tls.clientAuth != ClientAuth::none && tls.clientCa.empty()) {
        reader.refuse(node, "client_auth_type other than NoClientCert needs client_ca_file");
    }
    // With the check above, a client CA is present exactly when clientAuth is not none.
    if (caNode && tls.clientAuth == ClientAuth::none) {
        reader.refuse(*caNode, "client_ca_file is given but client_auth_type is NoClientCert");
    }
    return tls;
}

std::map<std::string, std::string> readUsers(const Reader& reader, const YAML::Node& node) {
    std::map<std::string, std::string> users;
    // basic_auth_users with no value gives an empty map, and then the server asks no one for
    // credentials.
    if (node.IsNull()) {
        return users;
    }
    if (!node.IsMap()) {
        reader.refuse(node, "basic_auth_users must map user names to bcrypt hashes");
    }
    for (const auto& entry : node) {
        const std::string user = reader.text(entry.first, "a user name");
        const std::string hash = reader.text(entry.second, "the hash of " + user);
        // A bcrypt hash is 60 characters with a $2a$, $2b$ or $2y$ prefix; anything else, a plain
        // password included, is refused.
        const bool bcrypt =
            hash.size() == 60 &&
            (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
        // A name holding ':' could never be sent, because Basic credentials split user from
        // password at the first colon.
        if (user.empty() || user.find(':') != std::string::npos) {
            reader.refuse(entry.first, "a user name must not be empty or hold ':'");
        }
        if (!bcrypt) {
            reader.refuse(entry.second, "the password of " + user +
                                            " must be a bcrypt hash ($2y$... as htpasswd -B "
                                            "makes it), never the password itself");
        }
        users[user] = hash;
    }
    return users;
}

}  // namespace

// The file is read whole before parsing, so a missing file is reported with errno, apart from YAML
// errors. An empty file parses to a null root and gives a config with no TLS and no users.
WebConfigLoad loadWebConfig(const std::string& path) {
    WebConfigLoad load;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        load.error = path + ": cannot read it: " + std::strerror(errno);
        return load;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    const Reader reader(path);
    try {
        const YAML::Node root = YAML::Load(contents.str());
        WebConfig config;
        if (!root.IsNull()) {
            if (!root.IsMap()) {
                reader.refuse(root,
                              "the file must be a mapping of tls_server_config and "
                              "basic_auth_users");
            }
            for (const auto& entry : root) {
                const std::string key = entry.first.Scalar();
                if (key == "tls_server_config") {
                    config.tls = readTls(reader, entry.second);
                } else if (key == "basic_auth_users") {
                    config.users = readUsers(reader, entry.second);
                } else {
                    reader.refuse(entry.first, "unknown key \"" + key +
                                                   "\" (this exporter takes tls_server_config "
                                                   "and basic_auth_users)");
                }
            }
        }
        // config is set only when every check passed; on any error load.config stays empty and
        // error holds one message.
        load.config = std::move(config);
    } catch (const Refusal& refusal) {
        load.error = refusal.text;
    } catch (const YAML::Exception& e) {
        // Malformed YAML makes YAML::Load throw; its mark supplies the zero-based line.
        load.error = path + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    }
    return load;
}

// Starts from GnuTLS's NORMAL set with every protocol version removed, then adds back each version
// from min to max. TLS12 to TLS13 gives "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3".
std::string tlsPriorities(const TlsSettings& tls) {
    std::string priorities = "NORMAL:-VERS-ALL";
    static constexpr std::array<const char*, 4> gnutlsNames = {"TLS1.0", "TLS1.1", "TLS1.2",
                                                               "TLS1.3"};
    for (int v = tls.minVersion; v <= tls.maxVersion; ++v) {
        priorities += std::string(":+VERS-") + gnutlsNames[static_cast<size_t>(v)];
    }
    return priorities;
}

bool passwordMatches(const std::string& hash, std::string_view password) {
    // A NUL inside the password would end the C string that crypt sees, so such a password is
    // refused rather than checked by its prefix.
    if (password.find('\0') != std::string_view::npos) {
        return false;
    }
    // crypt_rn writes only into the crypt_data it is handed, so each call has its own and the
    // server's threads share none.
    const auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    // crypt_rn takes the algorithm, cost and salt from the hash and returns the new hash, or null
    // on failure. A result of another length cannot match.
    const char* result = ::crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof *data);
    if (result == nullptr || std::strlen(result) != hash.size()) {
        return false;
    }
    // Compared in full whatever differs, so that the time says nothing.
    unsigned char differ = 0;
    for (size_t i = 0; i < hash.size(); ++i) {
        differ |= static_cast<unsigned char>(result[i] ^ hash[i]);
    }
    return differ == 0;
}

}  // namespace pyl71cli
