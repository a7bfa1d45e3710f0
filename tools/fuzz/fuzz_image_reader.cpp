// libFuzzer target: the Intel HEX and S-record reader on any input. Whatever
// it accepts lies inside the image, and writing it out and reading it back
// gives the same bytes.
#include "ImageFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    for (const auto format : {pyl71cli::ImageFormat::intelHex, pyl71cli::ImageFormat::srecord}) {
        std::string error;
        const auto image = pyl71cli::readImage(content, format, 0x800, error);
        if (!image) {
            if (error.empty()) std::abort();  // a refusal always says why
            continue;
        }
        const std::string again = pyl71cli::writeImage(*image, format, image->header);
        const auto back = pyl71cli::readImage(again, format, 0x800, error);
        if (!back) std::abort();
        for (uint32_t a = 0; a < 0x800; ++a) {
            if (back->has(a) != image->has(a) || (image->has(a) && back->at(a) != image->at(a))) {
                std::abort();
            }
        }
    }
    return 0;
}
