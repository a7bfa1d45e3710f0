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

std::vector<std::string> SplitPortList(std::string_view list) {
    std::vector<std::string> ports;
    size_t begin = 0;
    while (begin < list.size()) {
        const std::string_view rest = list.substr(begin);
        size_t length = 0;
        if (const size_t scheme = SchemeLength(rest); scheme != 0) {
            // The URL runs through its port number: HOST (bracketed, or up to the
            // next ':'), ':' and the digits.
            size_t at = scheme;
            if (at < rest.size() && rest[at] == '[') {
                const size_t close = rest.find(']', at);
                at = close == std::string_view::npos ? rest.size() : close + 1;
            } else {
                while (at < rest.size() && rest[at] != ':') ++at;
            }
            if (at < rest.size() && rest[at] == ':') {
                ++at;
                while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at;
            }
            // Anything else up to the next separator belongs to this (malformed) entry.
            while (at < rest.size() && rest[at] != ':') ++at;
            length = at;
        } else {
            const size_t colon = rest.find(':');
            length = colon == std::string_view::npos ? rest.size() : colon;
        }
        if (length > 0) ports.emplace_back(rest.substr(0, length));
        begin += length + 1;
    }
    return ports;
}

}  // namespace PYL71_NS
}  // namespace pyl71
