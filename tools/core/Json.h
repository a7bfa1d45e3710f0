// The tool's JSON: one small writer that puts the commas, quotes and escapes,
// compact (no spaces), keys in the order they are given.
#ifndef PYL71_TOOLS_JSON_H
#define PYL71_TOOLS_JSON_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

// A JSON string of `text`: quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text);

class Json {
public:
    Json& beginObject() { return open('{'); }
    Json& endObject() { return close('}'); }
    Json& beginArray() { return open('['); }
    Json& endArray() { return close(']'); }
    // The name of the next value in an object.
    Json& key(std::string_view name);

    Json& value(uint64_t number) { return raw(std::to_string(number)); }
    Json& value(int64_t number) { return raw(std::to_string(number)); }
    Json& value(uint32_t number) { return value(static_cast<uint64_t>(number)); }
    Json& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    Json& value(uint16_t number) { return value(static_cast<uint64_t>(number)); }
    Json& value(uint8_t number) { return value(static_cast<uint64_t>(number)); }
    Json& value(bool truth) { return raw(truth ? "true" : "false"); }
    Json& value(std::string_view text) { return raw(jsonString(text)); }
    Json& value(const char* text) { return value(std::string_view(text)); }
    Json& null() { return raw("null"); }
    // A value already in JSON (a number printed to a chosen precision).
    Json& raw(std::string_view text);

    template <typename T>
    Json& field(std::string_view name, const T& v) {
        return key(name).value(v);
    }
    // An array of numbers.
    template <typename T>
    Json& numbers(std::span<const T> values) {
        beginArray();
        for (const T& v : values) {
            value(v);
        }
        return endArray();
    }

    // The document, with a newline when `line`.
    std::string text(bool line = true) const { return line ? out_ + '\n' : out_; }

private:
    Json& open(char bracket);
    Json& close(char bracket);
    void separate();

    std::string out_;
    std::vector<bool> first_;  // per open object or array: nothing in it yet
    bool afterKey_ = false;
};

}  // namespace pyl71cli

#endif
