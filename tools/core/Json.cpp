/*
 * Builds compact JSON text in one string. Each value, key or container start first calls separate,
 * which writes a comma unless it is the first item of the innermost open container or follows a
 * key; a stack of flags, one per open container, keeps that state.
 */
#include "Json.h"

#include <cstdio>

namespace pyl71cli {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

void Json::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ',';
        }
        first_.back() = false;
    }
}

Json& Json::key(std::string_view name) {
    separate();
    out_ += jsonString(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Json& Json::raw(std::string_view text) {
    separate();
    out_ += text;
    return *this;
}

Json& Json::open(char bracket) {
    separate();
    out_ += bracket;
    first_.push_back(true);
    return *this;
}

Json& Json::close(char bracket) {
    out_ += bracket;
    if (!first_.empty()) {
        first_.pop_back();
    }
    return *this;
}

}  // namespace pyl71cli
