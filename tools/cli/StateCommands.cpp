/*
 * Saves the chip's state to an image file, compares an image with another image or with the board,
 * and restores an image onto the board. loadImage reads a .hex, .srec or .bin file under a size
 * cap and refuses bytes between the chip's memory and the protection blocks' area. readBoard
 * fetches the board's bytes at the same state addresses, and boardImage keeps only the addresses
 * the file holds, so diffImages compares address for address. runStateWithoutBoard runs before any
 * board is opened and answers what needs none; it returns nullopt when runRestore or runDiff must
 * follow with a board.
 */
#include "StateCommands.h"

#include "Format.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pyl71cli {

namespace {

constexpr uint32_t imageBytes = PYL71_CHIP_BYTES;

// The most text an image file of the chip may hold: one record per byte at
// 32 characters is more than any of the formats needs, plus a header.
constexpr size_t mostTextBytes = size_t{imageBytes} * 32 + 4096;

// Up to `most` + 1 bytes of the file: a file larger than any image of the
// chip (or a device that never ends) is not read to its end.
std::optional<std::string> readBounded(const std::string& path, size_t most, std::string& error) {
    // The error_code form keeps a missing path from throwing; such a path falls through to the
    // open below, whose errno names the reason.
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot read " + path + ": it is a directory; give an image file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // One byte more than the cap is asked for, so a result of most + 1 bytes tells the caller that
    // the file is too large without reading the rest of it.
    std::string content(most + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets only eof and fail, which are expected here; only bad()
    // marks a read error.
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // gcount is what was really read: a 100-byte file yields 100 bytes.
    content.resize(static_cast<size_t>(in.gcount()));
    return content;
}

// The file's image, or nullopt with the reason.
std::optional<MemoryImage> loadImage(const std::string& path, std::string& error) {
    const auto format = imageFormatOf(path);
    if (!format) {
        error = "cannot read " + path + ": unknown format (.hex, .srec or .bin)";
        return std::nullopt;
    }
    // A binary file is the chip's memory byte for byte, so its cap is the memory size; text
    // formats get the wider text cap.
    const size_t most = *format == ImageFormat::binary ? imageBytes : mostTextBytes;
    auto content = readBounded(path, most, error);
    if (!content) {
        return std::nullopt;
    }
    const bool tooLarge = content->size() > most;
    if (tooLarge && *format != ImageFormat::binary) {
        // The lines read so far may already say what is wrong with the file.
        // A first line longer than that is read as it is: it is no record.
        const size_t lastLine = content->rfind('\n');
        if (lastLine != std::string::npos) content->resize(lastLine + 1);
    }
    if (tooLarge && *format == ImageFormat::binary) {
        error = path + ": more than " + std::to_string(most) +
                " bytes: larger than the board's image; give a file saved by pyl71 save";
        return std::nullopt;
    }
    // Parse errors come first: an oversized text file is refused for its size only after its
    // truncated part parsed, so a broken file is named by its bad record.
    auto image = readImage(*content, *format, stateBytes, error);
    if (image) {
        // Between the chip's memory and the protection blocks' area lies nothing.
        for (const auto& [first, last] : image->runs()) {
            // Only runs that reach into the gap from imageBytes to protectBase are refused. With
            // imageBytes 0x800, for example, a run 0x7F0-0x810 is caught and the message names
            // 0x800, the first address past the memory.
            if (last < imageBytes || first >= protectBase) continue;
            const uint32_t outside = std::max(first, imageBytes);
            char text[128];
            std::snprintf(text, sizeof text,
                          "address 0x%X lies outside the board's image (0x000-0x%03X, and the "
                          "protection blocks at 0x%X-0x%X)",
                          outside, imageBytes - 1, protectBase, stateBytes - 1);
            error = text;
            image.reset();
            break;
        }
    }
    if (image && tooLarge) {
        error = "larger than any image of the chip (" + std::to_string(most) + " bytes at most)";
        image.reset();
    }
    // A file that parses but sets no address is refused rather than taken as an image of nothing.
    if (image && image->empty()) {
        error = "holds no bytes of the chip's image";
        image.reset();
    }
    // The path goes in front of the refusals found after reading; the earlier returns already name
    // it.
    if (!image) {
        error = path + ": " + error;
    }
    return image;
}

// Whether the image holds any byte of the protection blocks' area.
bool holdsProtection(const MemoryImage& image) {
    for (uint32_t a = protectBase; a < stateBytes; ++a) {
        if (image.has(a)) return true;
    }
    return false;
}

// The chip's state as the board holds it, at the state's addresses: the whole
// memory, and with `protection` the 64 protection blocks.
bool readBoard(PylHandle handle, std::vector<uint8_t>& bytes, bool protection = false) {
    // The buffer covers the whole state, zero-filled, so without protection the blocks' area reads
    // as zeros and every state address can be indexed.
    bytes.assign(stateBytes, 0);
    // The memory comes in one request of imageBytes / 2 words from address 0, since the library
    // counts in 16-bit words.
    if (PylReadData(handle, 0, imageBytes / 2, bytes.data()) != 1) return false;
    for (uint32_t block = 0; protection && block < PYL71_PROTECT_BLOCKS; ++block) {
        // Block n lands at protectBase + n * PYL71_PROTECT_BLOCK_BYTES, the area that
        // holdsProtection scans.
        const uint32_t at = protectBase + block * PYL71_PROTECT_BLOCK_BYTES;
        if (PylReadProtect(handle, block, bytes.data() + at) != 1) return false;
    }
    return true;
}

// The board's bytes at the addresses `like` holds.
MemoryImage boardImage(const std::vector<uint8_t>& bytes, const MemoryImage& like) {
    MemoryImage image(stateBytes);
    for (uint32_t a = 0; a < stateBytes; ++a) {
        // Addresses the other image lacks stay unset, so a comparison covers only what that image
        // describes.
        if (like.has(a)) image.set(a, bytes[a]);
    }
    return image;
}

std::string utcNow() {
    char text[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    const bool ok = gmtime_s(&utc, &now) == 0;
#else
    const bool ok = gmtime_r(&now, &utc) != nullptr;
#endif
    // If the time cannot be converted, the text stays empty.
    if (ok) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Writes the file whole or not at all: a temporary beside it, then renamed.
bool writeFile(const std::string& path, const std::string& content, std::string& error) {
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // errno is saved before fclose, which may change it, so the message names the write's own
    // failure.
    const int writeErrno = errno;
    // A failed close also counts, since buffered data is only flushed there.
    if (std::fclose(file) != 0 || !wrote) {
        error = "writing " + temporary + " failed: " + std::strerror(wrote ? errno : writeErrno);
        std::remove(temporary.c_str());
        return false;
    }
    std::remove(path.c_str());  // Windows renames onto no existing file
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::optional<int> runStateWithoutBoard(const Command& command, bool json, Report& out) {
    if (const auto* restore = std::get_if<RestoreCommand>(&command)) {
        std::string error;
        const auto image = loadImage(restore->input, error);
        // The plan is made again with the board's bytes; here it checks the file.
        const std::vector<uint8_t> none(stateBytes, 0);
        const auto plan = image ? planRestore(*image, &none, error) : std::nullopt;
        if (!plan) {
            return out.usageError(error + "; nothing was written");
        }
        // A dry run ends here with the plan made against zeros; a real restore returns nullopt,
        // and runRestore plans again once the board is open.
        if (restore->dryRun) {
            out.print(describePlan(*plan));
            return exitOk;
        }
        return std::nullopt;
    }
    if (const auto* diff = std::get_if<DiffCommand>(&command)) {
        std::string error;
        const auto before = loadImage(diff->before, error);
        if (!before) {
            return out.usageError(error);
        }
        // With no second file the comparison is against the board: nullopt hands it on to runDiff.
        if (!diff->after) {
            return std::nullopt;
        }
        const auto after = loadImage(*diff->after, error);
        if (!after) {
            return out.usageError(error);
        }
        const ImageDiff d = diffImages(*before, *after);
        out.print(json ? jsonDiff(d) : formatDiff(d, diff->before, *diff->after));
        // Images that differ end with exitDeviceError, so the exit status alone tells equal from
        // different.
        return d.equal() ? exitOk : exitDeviceError;
    }
    return std::nullopt;
}

int runSave(PylHandle handle, const SaveCommand& save, Report& out) {
    std::string error;
    // areaSelection gives one flag per state address; the flags from protectBase on stand for the
    // protection blocks' area.
    auto chosen = areaSelection(save.areas, stateBytes, error);
    if (!chosen) {
        return out.usageError(error);
    }
    // The whole state by default: a .hex or .srec file also holds the protection
    // blocks (beyond the chip's memory, where the other tools see them apart); a
    // .bin file stays the memory image that other tools expect.
    if (save.areas.empty() && save.format != ImageFormat::binary) {
        std::fill(chosen->begin() + protectBase, chosen->end(), true);
    }
    // This flag decides whether readBoard requests the protection blocks at all.
    bool protection =
        std::find(chosen->begin() + protectBase, chosen->end(), true) != chosen->end();
    if (protection && save.format == ImageFormat::binary) {
        // A raw binary has no place beyond the chip's memory that other tools read as such.
        std::fill(chosen->begin() + protectBase, chosen->end(), false);
        protection = false;
        // If only protection areas were asked for, dropping them leaves nothing to save, which is
        // refused rather than written as an empty file.
        if (std::find(chosen->begin(), chosen->end(), true) == chosen->end()) {
            return out.usageError(
                "a .bin file cannot hold the protection blocks; save to .hex or .srec");
        }
        out.note(
            "pyl71: note: a .bin file holds the chip's memory only; the protection blocks "
            "are left out (save to .hex or .srec to keep them)\n");
    }
    std::vector<uint8_t> bytes;
    if (!readBoard(handle, bytes, protection)) {
        return out.deviceError(protection ? "reading the chip image 0x0000-0x07FF and its "
                                            "protection blocks failed"
                                          : "reading the chip image 0x0000-0x07FF failed");
    }
    // Only chosen addresses are set, so the file holds just the selected areas.
    MemoryImage image(stateBytes);
    for (uint32_t a = 0; a < stateBytes; ++a) {
        if ((*chosen)[a]) image.set(a, bytes[a]);
    }
    char header[96];
    std::snprintf(header, sizeof header, "pyl71 HZP71 library 0x%04X %s",
                  static_cast<unsigned>(PylGetVersion()), utcNow().c_str());
    const std::string content = writeImage(image, save.format, header);
    if (save.output == "-") {
        out.print(content);
        // Output to - is flushed and checked here, so a failed standard output becomes this
        // command's failure.
        return out.usable(false) ? exitOk : out.error("writing to standard output failed");
    }
    if (!writeFile(save.output, content, error)) {
        return out.error(error);
    }
    return exitOk;
}

int runRestore(PylHandle handle, const RestoreCommand& restore, Report& out) {
    std::string error;
    const auto image = loadImage(restore.input, error);
    if (!image) {
        return out.usageError(error + "; nothing was written");
    }
    // The protection blocks are read only when the file holds some, both for the plan and for the
    // check afterwards.
    const bool protection = holdsProtection(*image);
    std::vector<uint8_t> current;
    if (!readBoard(handle, current, protection)) {
        return out.deviceError("reading the chip image before the restore failed");
    }
    const auto plan = planRestore(*image, &current, error);
    if (!plan) {
        return out.usageError(error + "; nothing was written");
    }
    size_t memoryBytes = 0, written = 0, compared = 0, blocks = 0;
    std::string skipped;
    // Steps run in the plan's order, and the first failure returns at once; the steps before it
    // stay on the board.
    for (const RestoreStep& step : *plan) {
        switch (step.kind) {
            case RestoreStep::memory:
                // step.bytes holds whole words; its size over two is the word count PylWriteData
                // takes.
                if (PylWriteData(handle, step.address, static_cast<uint32_t>(step.bytes.size() / 2),
                                 step.bytes.data()) != 1) {
                    return out.deviceError("writing " + std::to_string(step.bytes.size() / 2) +
                                           " words at " + hexAddress(step.address) + " failed");
                }
                memoryBytes += step.bytes.size();
                break;
            case RestoreStep::regUnderGmm: {
                uint16_t scr = 0;
                if (PylReadWord(handle, PYL71_SCR, &scr) != 1) {
                    return out.deviceError("reading SCR before " +
                                           std::string(step.registerPtr->name) + " failed");
                }
                // GMM is set only when it was clear, and cleared again after the register write;
                // when it was already set, SCR is not written.
                const bool setGmm = (scr & PYL71_SCR_GMM) == 0;
                if ((setGmm && PylWriteWord(handle, PYL71_SCR, scr | PYL71_SCR_GMM) != 1) ||
                    !writeRegisterValue(handle, *step.registerPtr, step.value) ||
                    (setGmm && PylWriteWord(handle, PYL71_SCR, scr) != 1)) {
                    return out.deviceError(std::string("writing ") +
                                           std::string(step.registerPtr->name) +
                                           " with SCR.GMM set around it failed");
                }
                ++written;
                break;
            }
            case RestoreStep::reg:
                if (!writeRegisterValue(handle, *step.registerPtr, step.value)) {
                    return out.deviceError(std::string("writing ") +
                                           std::string(step.registerPtr->name) + " at " +
                                           hexAddress(step.address) + " failed");
                }
                ++written;
                break;
            case RestoreStep::protect:
                // For a protect step, step.address holds the block number, as the message shows,
                // not a byte address.
                if (PylWriteProtect(handle, step.address, step.bytes.data()) != 1) {
                    return out.deviceError("writing protection block " +
                                           std::to_string(step.address) + " failed");
                }
                ++blocks;
                break;
            case RestoreStep::compareOnly: ++compared; break;
            case RestoreStep::skipped:
                // Each skipped stretch is told from its first to its last address: a four-byte
                // step at 0x100 covers 0x100 to 0x103.
                skipped += " " + hexAddress(step.address) + "-" +
                           hexAddress(step.address + step.bytes.size() - 1);
                break;
        }
    }
    std::vector<uint8_t> after;
    // The read-back uses the same protection choice as the first read, so the check covers the
    // blocks exactly when they were written.
    if (!readBoard(handle, after, protection)) {
        return out.deviceError("reading the chip image back after the restore failed");
    }
    const MemoryImage restored = describedPart(*image);
    ImageDiff diff = diffImages(restored, boardImage(after, restored));
    // The chip and the network set the read-only registers: a difference
    // there is said, but the restore did what it could.
    ImageDiff readOnly;
    // erase_if moves each change of a read-only register out of diff and into readOnly, so only
    // the changes left in diff decide the exit status.
    std::erase_if(diff.registers, [&](const ImageDiff::RegisterChange& change) {
        if (change.reg->rule != pyl71regs::Rule::readOnly) return false;
        readOnly.registers.push_back(change);
        return true;
    });
    std::string report = "restored " + restore.input + ": " + std::to_string(memoryBytes) +
                         " bytes of memory, " +
                         (protection ? std::to_string(blocks) + " protection blocks, " : "") +
                         std::to_string(written) + " registers written, " +
                         std::to_string(compared) + " read-only registers compared\n";
    if (!skipped.empty()) {
        report +=
            "not written (no register or buffer is described there; the chip may reserve "
            "them):" +
            skipped + "\n";
    }
    if (!readOnly.equal()) {
        report +=
            "read-only registers differ from the file (set by the chip and the network, "
            "not written; file -> board):\n" +
            formatDiff(readOnly, "the file", "the board");
    }
    if (diff.equal()) {
        out.print(report + "the board holds the file's image" +
                  (readOnly.equal() ? "" : " but for its read-only registers") + "\n");
        return exitOk;
    }
    out.print(report + "the board differs from the file (file -> board):\n" +
              formatDiff(diff, "the file", "the board"));
    return exitDeviceError;
}

int runDiff(PylHandle handle, const DiffCommand& diff, bool json, Report& out) {
    std::string error;
    const auto before = loadImage(diff.before, error);
    if (!before) {
        return out.usageError(error);
    }
    std::vector<uint8_t> bytes;
    // The board's blocks are read only when the file holds some, so a memory-only file costs no
    // block reads.
    if (!readBoard(handle, bytes, holdsProtection(*before))) {
        out.deviceError("reading the chip image failed");
        return exitUsage;
    }
    // The board's bytes are cut down to the file's addresses, so a partial file is compared only
    // over the areas it covers.
    const ImageDiff d = diffImages(*before, boardImage(bytes, *before));
    out.print(json ? jsonDiff(d) : formatDiff(d, diff.before, "the board"));
    return d.equal() ? exitOk : exitDeviceError;
}

}  // namespace pyl71cli
