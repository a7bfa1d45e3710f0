// Memory image files of the chip: Intel HEX, Motorola S-record and raw binary.
// Bytes sit at their chip byte addresses (the low byte of a word at the even
// address). Plain functions over text and bytes, tested directly and fuzzed.
#ifndef PYL71_TOOLS_IMAGE_FILE_H
#define PYL71_TOOLS_IMAGE_FILE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

enum class ImageFormat { intelHex, srecord, binary };

// The format that the file name's extension chooses (.hex .ihex; .srec .s19
// .s28 .s37 .mot; .bin), or nullopt.
std::optional<ImageFormat> imageFormatOf(std::string_view path);

// What a file holds: some bytes of the chip's address space, each at most once.
class MemoryImage {
public:
    explicit MemoryImage(uint32_t size = 0x800) : bytes_(size), present_(size) {}

    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    bool has(uint32_t address) const { return address < size() && present_[address]; }
    uint8_t at(uint32_t address) const { return bytes_.at(address); }
    void set(uint32_t address, uint8_t value) {
        bytes_.at(address) = value;
        present_.at(address) = true;
    }
    bool empty() const;
    // Runs of present bytes as [first, last] pairs, in address order.
    std::vector<std::pair<uint32_t, uint32_t>> runs() const;

    std::string header;  // the S0 record's text, "" when none

private:
    std::vector<uint8_t> bytes_;
    std::vector<bool> present_;
};

// The file's text or bytes for the present bytes of `image`. Intel HEX: data
// records of 16 bytes (bytes above 0xFFFF after an extended linear address
// record) and the end record. S-record: an S0 header with `header`, S1 records
// of 16 bytes (S2 above 0xFFFF), the S5 count and S9 end. Binary: every byte
// from 0 to the last present one (absent ones as 0).
std::string writeImage(const MemoryImage& image, ImageFormat format, const std::string& header);

// Reads a file's content. Refuses (with `error` naming the line) anything that
// is not well-formed, a byte given twice with different values, and any byte
// at or beyond `limit`: the image of the board is 0 to limit - 1.
std::optional<MemoryImage> readImage(std::string_view content, ImageFormat format, uint32_t limit,
                                     std::string& error);

}  // namespace pyl71cli

#endif
