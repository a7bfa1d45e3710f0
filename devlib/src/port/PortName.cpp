#include "PortName.h"

#include <cctype>

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

constexpr std::string_view kSocketScheme = "socket://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The length of the scheme `text` begins with, 0 for none.
size_t SchemeLength(std::string_view text, PortName::Kind* kind = nullptr) {
    if (StartsWithNoCase(text, kSocketScheme)) {
        if (kind) *kind = PortName::kSocket;
        return kSocketScheme.size();
    }
    if (StartsWithNoCase(text, kRfc2217Scheme)) {
        if (kind) *kind = PortName::kRfc2217;
        return kRfc2217Scheme.size();
    }
    return 0;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool IsIpv6Char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%' ||
           IsNameChar(c);
}

}  // namespace

bool IsNetworkPortName(std::string_view name) { return SchemeLength(name) != 0; }

PortName ParsePortName(std::string_view name) {
    PortName out;
    const size_t scheme = SchemeLength(name, &out.kind);
    if (scheme == 0) {
        out.valid = !name.empty();
        return out;
    }
    std::string_view rest = name.substr(scheme);
    std::string_view host;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return out;
        host = rest.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos) return out;
        for (char c : host) {
            if (!IsIpv6Char(c)) return out;
        }
        rest = rest.substr(close + 1);
    } else {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return out;
        host = rest.substr(0, colon);
        for (char c : host) {
            if (!IsNameChar(c)) return out;
        }
        rest = rest.substr(colon);
    }
    if (host.empty() || rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return out;
    unsigned long port = 0;
    for (char c : rest.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return out;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return out;
    out.host = std::string(host);
    out.port = static_cast<uint16_t>(port);
    out.valid = true;
    return out;
}

namespace {

// Where the entry that begins `rest` (a URL that is not well formed) ends: at the
// first ':' that is followed by what begins another entry (an absolute path or a
// URL) or by nothing, else at the end of the list (an IPv6 address has "::").
size_t MalformedEnd(std::string_view rest, size_t from) {
    for (size_t at = rest.find(':', from); at != std::string_view::npos;
         at = rest.find(':', at + 1)) {
        const std::string_view next = rest.substr(at + 1);
        if (next.empty() || next[0] == '/' || SchemeLength(next) != 0) return at;
    }
    return rest.size();
}

bool ValidTerminalPath(std::string_view path) {
#ifdef _WIN32
    return !path.empty();
#else
    // A relative path would name a file wherever the program runs.
    return !path.empty() && path[0] == '/';
#endif
}

// Why `entry` is refused, with the bracketed form of an IPv6 address suggested.
std::string Refusal(std::string_view entry) {
    std::string why;
    why.append("\"").append(entry).append("\" is not a tty path or a network port");
    const size_t scheme = SchemeLength(entry);
    if (scheme == 0) return why.append(" (a tty path begins with '/')");
    const std::string_view rest = entry.substr(scheme);
    const size_t lastColon = rest.rfind(':');
    if (!rest.empty() && rest[0] != '[' && lastColon != std::string_view::npos &&
        rest.substr(0, lastColon).find(':') != std::string_view::npos) {
        return why.append(" (an IPv6 address goes in brackets: ")
            .append(entry.substr(0, scheme))
            .append("[")
            .append(rest.substr(0, lastColon))
            .append("]")
            .append(rest.substr(lastColon))
            .append(")");
    }
    return why.append(" (socket://HOST:PORT or rfc2217://HOST:PORT)");
}

}  // namespace

std::vector<std::string> SplitPortList(std::string_view list, std::vector<std::string>* refused) {
    std::vector<std::string> ports;
    size_t begin = 0;
    while (begin < list.size()) {
        const std::string_view rest = list.substr(begin);
        size_t length = 0;
        bool valid = true;
        if (const size_t scheme = SchemeLength(rest); scheme != 0) {
            // The URL runs through its port number: HOST (bracketed, or up to the
            // next ':'), ':' and the digits; then the list goes on with ':' or ends.
            size_t at = scheme;
            bool closed = true;
            if (at < rest.size() && rest[at] == '[') {
                const size_t close = rest.find(']', at);
                closed = close != std::string_view::npos;
                at = closed ? close + 1 : at;
            } else {
                while (at < rest.size() && rest[at] != ':') ++at;
            }
            if (closed && at < rest.size() && rest[at] == ':') {
                ++at;
                while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at;
            }
            valid = closed && (at == rest.size() || rest[at] == ':') &&
                    ParsePortName(rest.substr(0, at)).valid;
            // A malformed URL is one entry, up to where another entry plainly
            // begins: it takes no neighbour, and leaves no pieces behind.
            length = valid ? at : MalformedEnd(rest, scheme);
        } else {
            const size_t colon = rest.find(':');
            length = colon == std::string_view::npos ? rest.size() : colon;
            valid = length == 0 || ValidTerminalPath(rest.substr(0, length));
        }
        if (length > 0 && valid) ports.emplace_back(rest.substr(0, length));
        if (length > 0 && !valid && refused) refused->push_back(Refusal(rest.substr(0, length)));
        begin += length + 1;
    }
    return ports;
}

}  // namespace PYL71_NS
}  // namespace pyl71
