#include "StateCommands.h"

#include "Format.h"
#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace pyl71cli {

namespace {

constexpr uint32_t imageBytes = PYL71_CHIP_BYTES;

// The file's image, or nullopt with the reason.
std::optional<MemoryImage> loadImage(const std::string& path, std::string& error) {
    const auto format = imageFormatOf(path);
    std::ifstream in(path, std::ios::binary);
    if (!format || !in) {
        error = "cannot read " + path + ": " + (format ? std::strerror(errno) : "unknown format");
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto image = readImage(text.str(), *format, imageBytes, error);
    if (!image) {
        error = path + ": " + error;
    }
    return image;
}

// The whole chip image as the board holds it.
bool readBoard(PylHandle handle, std::vector<uint8_t>& bytes) {
    bytes.assign(imageBytes, 0);
    return PylReadData(handle, 0, imageBytes / 2, bytes.data()) == 1;
}

// The board's bytes at the addresses `like` holds.
MemoryImage boardImage(const std::vector<uint8_t>& bytes, const MemoryImage& like) {
    MemoryImage image(imageBytes);
    for (uint32_t a = 0; a < imageBytes; ++a) {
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
    const int writeErrno = errno;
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
        const std::vector<uint8_t> none(imageBytes, 0);
        const auto plan = image ? planRestore(*image, &none, error) : std::nullopt;
        if (!plan) {
            return out.usageError(error + "; nothing was written");
        }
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
        if (!diff->after) {
            return std::nullopt;
        }
        const auto after = loadImage(*diff->after, error);
        if (!after) {
            return out.usageError(error);
        }
        const ImageDiff d = diffImages(*before, *after);
        out.print(json ? jsonDiff(d) : formatDiff(d, diff->before, *diff->after));
        return d.equal() ? exitOk : exitDeviceError;
    }
    return std::nullopt;
}

int runSave(PylHandle handle, const SaveCommand& save, Report& out) {
    std::string error;
    const auto chosen = areaSelection(save.areas, imageBytes, error);
    if (!chosen) {
        return out.usageError(error);
    }
    std::vector<uint8_t> bytes;
    if (!readBoard(handle, bytes)) {
        return out.deviceError("reading the chip image 0x0000-0x07FF failed");
    }
    MemoryImage image(imageBytes);
    for (uint32_t a = 0; a < imageBytes; ++a) {
        if ((*chosen)[a]) image.set(a, bytes[a]);
    }
    char header[96];
    std::snprintf(header, sizeof header, "pyl71 HZP71 library 0x%04X %s",
                  static_cast<unsigned>(PylGetVersion()), utcNow().c_str());
    if (!writeFile(save.output, writeImage(image, save.format, header), error)) {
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
    std::vector<uint8_t> current;
    if (!readBoard(handle, current)) {
        return out.deviceError("reading the chip image before the restore failed");
    }
    const auto plan = planRestore(*image, &current, error);
    if (!plan) {
        return out.usageError(error + "; nothing was written");
    }
    size_t memoryBytes = 0, written = 0, compared = 0;
    for (const RestoreStep& step : *plan) {
        switch (step.kind) {
            case RestoreStep::memory:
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
            case RestoreStep::compareOnly: ++compared; break;
        }
    }
    std::vector<uint8_t> after;
    if (!readBoard(handle, after)) {
        return out.deviceError("reading the chip image back after the restore failed");
    }
    const ImageDiff diff = diffImages(*image, boardImage(after, *image));
    std::string report = "restored " + restore.input + ": " + std::to_string(memoryBytes) +
                         " bytes of memory, " + std::to_string(written) + " registers written, " +
                         std::to_string(compared) + " read-only registers compared\n";
    if (diff.equal()) {
        out.print(report + "the board holds the file's image\n");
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
    if (!readBoard(handle, bytes)) {
        out.deviceError("reading the chip image failed");
        return exitUsage;
    }
    const ImageDiff d = diffImages(*before, boardImage(bytes, *before));
    out.print(json ? jsonDiff(d) : formatDiff(d, diff.before, "the board"));
    return d.equal() ? exitOk : exitDeviceError;
}

}  // namespace pyl71cli
