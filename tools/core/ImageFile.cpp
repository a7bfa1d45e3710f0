/*
 * Reads and writes memory images of the chip as Intel HEX, S-record or raw binary. The text
 * readers split the content into records with RecordLines, decode and checksum each with
 * checkedRecord, and store data bytes through place, which refuses a byte at or beyond the limit
 * or a second, different value at one address. A text reader succeeds only when the text ends with
 * an end record or, for S-records, a matching count record. MemoryImage keeps each byte with a
 * flag for whether it is present; runs groups present bytes into contiguous ranges, which
 * writeImage turns back into records of up to 16 bytes. imageFormatOf picks the format from the
 * file name's extension, in any case.
 */
#include "ImageFile.h"

#include "Hex.h"

#include <algorithm>
#include <cstdio>

namespace pyl71cli {

namespace {

// Compares case-insensitively on the text side only, so `tail` must be lower case: "IMG.HEX" ends
// with ".hex".
bool endsWith(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != tail[i]) {
            return false;
        }
    }
    return true;
}

// The bytes of a record's hex digits after its first `skip` characters.
std::optional<std::vector<uint8_t>> recordBytes(std::string_view line, size_t skip) {
    // The digits after `skip` must come in pairs, high digit first; an odd count or any non-hex
    // character refuses the whole record, so "1A" gives 0x1A.
    if (line.size() < skip || (line.size() - skip) % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve((line.size() - skip) / 2);
    for (size_t i = skip; i < line.size(); i += 2) {
        const int high = hexDigitValue(line[i]);
        const int low = hexDigitValue(line[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// The records of a text image, one a line: blank lines are passed over, and
// white space and CR at a line's end dropped. After the end record, another
// record is refused.
class RecordLines {
public:
    // Holds only a view of `content`, so that text must outlive the reader.
    explicit RecordLines(std::string_view content) : rest_(content) {}

    // The next record, or nullopt at the end of the text or (with `error`) at
    // a record after the end record.
    std::optional<std::string_view> next(std::string& error) {
        while (!rest_.empty()) {
            const size_t newline = rest_.find('\n');
            std::string_view line = rest_.substr(0, newline);
            // A last line without a newline takes the rest of the text.
            rest_ =
                newline == std::string_view::npos ? std::string_view() : rest_.substr(newline + 1);
            // Blank lines are counted too, so where() gives the line number in the file.
            ++number_;
            while (!line.empty() &&
                   (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
                line.remove_suffix(1);
            }
            if (line.empty()) {
                continue;
            }
            // Only a nonblank line after end() is refused; blank lines there are passed over.
            if (ended_) {
                error = where() + "records after the end record";
                refused_ = true;
                return std::nullopt;
            }
            return line;
        }
        return std::nullopt;
    }
    // "line N: ", the start of a message about the record last returned.
    std::string where() const { return "line " + std::to_string(number_) + ": "; }
    void end() { ended_ = true; }
    bool ended() const { return ended_; }
    bool refused() const { return refused_; }

private:
    std::string_view rest_;
    size_t number_ = 0;
    bool ended_ = false;
    bool refused_ = false;
};

// The bytes of a record after its first `skip` characters: at least `least`
// bytes, `overCount` more than its count byte says, adding up (its checksum
// with them) to `sum`. nullopt with `error` (`malformed`, or a checksum
// mismatch at `where`) otherwise.
std::optional<std::vector<uint8_t>> checkedRecord(std::string_view line, size_t skip, size_t least,
                                                  size_t overCount, uint8_t sum,
                                                  const std::string& malformed,
                                                  const std::string& where, std::string& error) {
    auto bytes = recordBytes(line, skip);
    // Byte 0 is the record's count, so the record must hold exactly count + overCount bytes: Intel
    // HEX adds five (count, two address bytes, type, checksum), S-records one (the count byte
    // itself). `least` makes sure byte 0 exists.
    if (!bytes || bytes->size() < least || (*bytes)[0] + overCount != bytes->size()) {
        error = malformed;
        return std::nullopt;
    }
    // All bytes, checksum included, are summed modulo 256: with the Intel checksum as two's
    // complement the total is 0, with the S-record's ones' complement 0xFF. For 01 00 00 00 41 BE,
    // 0x01 + 0x41 + 0xBE = 0x100, so 0.
    uint8_t total = 0;
    for (uint8_t b : *bytes) {
        total = static_cast<uint8_t>(total + b);
    }
    if (total != sum) {
        error = where + "checksum mismatch";
        return std::nullopt;
    }
    return bytes;
}

// Puts data at `address` into the image; false with `error` for a byte beyond
// the limit or given twice with different values.
bool place(MemoryImage& image, uint64_t address, std::span<const uint8_t> data, uint32_t limit,
           std::string& error) {
    for (size_t i = 0; i < data.size(); ++i) {
        // Addresses are added in 64 bits, so a large base plus offset cannot wrap back into the
        // image.
        const uint64_t a = address + i;
        if (a >= limit) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "address 0x%llX lies outside the board's image (0x000-0x%03X)",
                          static_cast<unsigned long long>(a), limit - 1);
            error = text;
            return false;
        }
        const auto at = static_cast<uint32_t>(a);
        // The same value given again is accepted; only a different one is refused.
        if (image.has(at) && image.at(at) != data[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "address 0x%03X is given twice with different values",
                          at);
            error = text;
            return false;
        }
        image.set(at, data[i]);
    }
    return true;
}

std::optional<MemoryImage> readIntelHex(std::string_view content, uint32_t limit,
                                        std::string& error) {
    MemoryImage image(limit);
    // base comes from the last 02 or 04 record and is added to the offset of each later data
    // record.
    uint64_t base = 0;
    RecordLines lines(content);
    while (const auto next = lines.next(error)) {
        const std::string_view line = *next;
        const std::string where = lines.where();
        if (line[0] != ':') {
            error = where + "an Intel HEX record starts with ':'";
            return std::nullopt;
        }
        const auto bytes = checkedRecord(
            line, 1, 5, 5, 0, where + "not a well-formed Intel HEX record", where, error);
        if (!bytes) {
            return std::nullopt;
        }
        const auto& r = *bytes;
        const uint32_t offset = static_cast<uint32_t>(r[1] << 8 | r[2]);
        // The data are the r[0] bytes after the count, the two offset bytes and the type.
        const std::span<const uint8_t> data(r.data() + 4, r[0]);
        switch (r[3]) {
            case 0x00:
                if (!place(image, base + offset, data, limit, error)) {
                    error = where + error;
                    return std::nullopt;
                }
                break;
            case 0x01: lines.end(); break;
            case 0x02:  // extended segment address: base = value * 16
            case 0x04:  // extended linear address: base = value << 16
                if (data.size() != 2) {
                    error = where + "an address record holds two bytes";
                    return std::nullopt;
                }
                // An 04 record with data 00 01 sets base 0x10000, and an 02 record with 10 00 sets
                // the same base (0x1000 * 16).
                base = static_cast<uint64_t>(data[0] << 8 | data[1]) << (r[3] == 0x02 ? 4 : 16);
                break;
            case 0x03:
            case 0x05: break;  // start address: nothing of the image
            default: error = where + "unknown record type"; return std::nullopt;
        }
    }
    // The loop also stops at a record after the end record; that error is already set.
    if (lines.refused()) {
        return std::nullopt;
    }
    if (!lines.ended()) {
        error = "no end record (:00000001FF): the file is cut short";
        return std::nullopt;
    }
    return image;
}

// An S-record file ends with its end record (S7-S9) or, as some tools write
// it without a start address, with its count record (S5, S6), whose count must
// be that of the data records: a file cut short is refused.
std::optional<MemoryImage> readSrecord(std::string_view content, uint32_t limit,
                                       std::string& error) {
    MemoryImage image(limit);
    // Every later record clears lastWasCount, so a count record ends the file only if it is the
    // last record.
    bool lastWasCount = false;
    uint64_t dataRecords = 0;
    RecordLines lines(content);
    while (const auto next = lines.next(error)) {
        const std::string_view line = *next;
        const std::string where = lines.where();
        // The type is one digit, and a lower-case 's' is taken as well.
        if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' ||
            line[1] > '9') {
            error = where + "an S-record starts with S and its type";
            return std::nullopt;
        }
        const int type = line[1] - '0';
        const auto bytes =
            checkedRecord(line, 2, 2, 1, 0xFF, where + "not a well-formed S-record", where, error);
        if (!bytes) {
            return std::nullopt;
        }
        // Address bytes for each type S0 to S9; S4 has no layout here and is refused below.
        static constexpr int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        const size_t width = static_cast<size_t>(addressBytes[type]);
        // A record must hold its count byte, its address and its checksum: 2 + width bytes.
        if (type == 4 || bytes->size() < 2 + width) {
            error = where + "not a well-formed S-record";
            return std::nullopt;
        }
        uint64_t address = 0;
        for (size_t i = 0; i < width; ++i) {
            address = address << 8 | (*bytes)[1 + i];
        }
        const std::span<const uint8_t> data(bytes->data() + 1 + width, bytes->size() - 2 - width);
        lastWasCount = false;
        if (type == 0) {
            image.header.assign(data.begin(), data.end());
        } else if (type >= 1 && type <= 3) {
            if (!place(image, address, data, limit, error)) {
                error = where + error;
                return std::nullopt;
            }
            ++dataRecords;
        } else if (type == 5 || type == 6) {
            // An S5 or S6 record carries the number of data records in its address field: after
            // three S1 records, an S5 with address 0003 passes.
            if (address != dataRecords) {
                error = where + "the count record counts " + std::to_string(address) +
                        " data records, the file holds " + std::to_string(dataRecords);
                return std::nullopt;
            }
            lastWasCount = true;
        } else if (type >= 7) {
            lines.end();
        }
    }
    if (lines.refused()) {
        return std::nullopt;
    }
    if (!lines.ended() && !lastWasCount) {
        error = "no end record (S7, S8 or S9) nor count record (S5, S6): the file is cut short";
        return std::nullopt;
    }
    return image;
}

}  // namespace

std::optional<ImageFormat> imageFormatOf(std::string_view path) {
    for (const char* tail : {".hex", ".ihex", ".ihx"}) {
        if (endsWith(path, tail)) return ImageFormat::intelHex;
    }
    for (const char* tail : {".srec", ".s19", ".s28", ".s37", ".mot"}) {
        if (endsWith(path, tail)) return ImageFormat::srecord;
    }
    if (endsWith(path, ".bin")) return ImageFormat::binary;
    return std::nullopt;
}

bool MemoryImage::empty() const {
    for (bool p : present_) {
        if (p) return false;
    }
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> MemoryImage::runs() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t a = 0; a < size(); ++a) {
        if (!present_[a]) continue;
        // A present byte right after the last run extends it, any other starts a new run: present
        // 0, 1, 2 and 5 give [0,2] and [5,5].
        if (!out.empty() && out.back().second + 1 == a) {
            out.back().second = a;
        } else {
            out.emplace_back(a, a);
        }
    }
    return out;
}

std::string writeImage(const MemoryImage& image, ImageFormat format, const std::string& header) {
    std::string out;
    if (format == ImageFormat::binary) {
        const auto runs = image.runs();
        // Binary runs from address 0 to the last present byte, writing absent bytes as 0; an empty
        // image gives empty output.
        const uint32_t end = runs.empty() ? 0 : runs.back().second + 1;
        for (uint32_t a = 0; a < end; ++a) {
            out += static_cast<char>(image.has(a) ? image.at(a) : 0);
        }
        return out;
    }
    const bool hex = format == ImageFormat::intelHex;
    size_t dataRecords = 0;
    // Builds one record line and its checksum: the negated sum for Intel HEX, so a reader's total
    // is 0, and the ones' complement for S-records, so it is 0xFF.
    const auto record = [&](char lead, uint8_t type, uint32_t address,
                            std::span<const uint8_t> data) {
        std::string line(1, lead);
        uint8_t sum = 0;
        const auto add = [&](uint8_t b) {
            appendHex(line, b, 2);
            sum = static_cast<uint8_t>(sum + b);
        };
        if (hex) {
            add(static_cast<uint8_t>(data.size()));
            add(static_cast<uint8_t>(address >> 8));
            add(static_cast<uint8_t>(address));
            add(type);
        } else {
            // S1 (16-bit address) up to 0xFFFF, S2 (24-bit) above.
            const bool wide = type == 2;
            line += static_cast<char>('0' + type);
            // The S-record count covers address bytes, data and checksum: 16 data bytes in an S1
            // record give 16 + 2 + 1 = 19, written 13.
            add(static_cast<uint8_t>(data.size() + (wide ? 4 : 3)));
            if (wide) add(static_cast<uint8_t>(address >> 16));
            add(static_cast<uint8_t>(address >> 8));
            add(static_cast<uint8_t>(address));
        }
        for (uint8_t b : data) add(b);
        appendHex(line, hex ? static_cast<uint8_t>(-sum) : static_cast<uint8_t>(~sum), 2);
        out += line + "\n";
    };
    if (!hex) {
        const std::vector<uint8_t> text(header.begin(), header.end());
        // The S0 header holds at most 60 bytes of `header`, at address 0.
        record('S', 0, 0, std::span(text).first(std::min<size_t>(text.size(), 60)));
    }
    uint32_t upper = 0;  // Intel HEX: the upper 16 bits the last 04 record set
    for (const auto& [first, last] : image.runs()) {
        for (uint32_t a = first; a <= last; a += 16) {
            std::vector<uint8_t> data;
            // A record stays within one 64 KiB page.
            const uint32_t end = std::min(last, (a | 0xFFFFu));
            for (uint32_t b = a; b <= end && b < a + 16; ++b) data.push_back(image.at(b));
            // An 04 record goes before the first data record whose upper 16 bits differ from the
            // last ones set; upper starts at 0, so an image below 0x10000 gets none.
            if (hex && a >> 16 != upper) {
                upper = a >> 16;
                const uint8_t page[] = {static_cast<uint8_t>(upper >> 8),
                                        static_cast<uint8_t>(upper)};
                record(':', 4, 0, page);
            }
            // An S-record whose last byte lies above 0xFFFF is written as S2 with a 24-bit
            // address, others as S1.
            record(hex ? ':' : 'S', hex ? 0 : (a + data.size() - 1 > 0xFFFF ? 2 : 1), a, data);
            ++dataRecords;
        }
    }
    if (hex) {
        out += ":00000001FF\n";
    } else {
        // The S5 record holds the data record count in its address field, which readSrecord
        // checks, then S9 ends the file.
        record('S', 5, static_cast<uint32_t>(dataRecords), {});
        record('S', 9, 0, {});
    }
    return out;
}

std::optional<MemoryImage> readImage(std::string_view content, ImageFormat format, uint32_t limit,
                                     std::string& error) {
    switch (format) {
        case ImageFormat::intelHex: return readIntelHex(content, limit, error);
        case ImageFormat::srecord: return readSrecord(content, limit, error);
        case ImageFormat::binary: break;
    }
    // A binary file must fit in the image; each of its bytes becomes present, zeros included, from
    // address 0.
    if (content.size() > limit) {
        char text[96];
        std::snprintf(text, sizeof text, "%zu bytes: larger than the board's image (0x%X bytes)",
                      content.size(), limit);
        error = text;
        return std::nullopt;
    }
    MemoryImage image(limit);
    for (size_t i = 0; i < content.size(); ++i) {
        image.set(static_cast<uint32_t>(i), static_cast<uint8_t>(content[i]));
    }
    return image;
}

}  // namespace pyl71cli
