// The chip's state as a file: which bytes belong to which area, the order in
// which a saved image is written back, and the differences of two images,
// memory as address ranges and registers by name and field. Plain functions
// over the register description and memory images, tested directly.
#ifndef PYL71_TOOLS_STATE_FILE_H
#define PYL71_TOOLS_STATE_FILE_H

#include "ImageFile.h"
#include "Registers.h"

#include <pyl71chip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pyl71cli {

// The 64 protection blocks have no address in the chip's memory: a state file
// holds them in an area of its own beyond it, block n at protectBase + 8 n. A
// state is the chip's memory 0 to chipBytes - 1 and this area.
inline constexpr uint32_t chipBytes = PYL71_CHIP_BYTES;
inline constexpr uint32_t protectBase = 0x10000;
inline constexpr uint32_t protectBytes = PYL71_PROTECT_BLOCKS * PYL71_PROTECT_BLOCK_BYTES;
inline constexpr uint32_t stateBytes = protectBase + protectBytes;
inline bool inProtectArea(uint32_t address) {
    return address >= protectBase && address < stateBytes;
}

// "gm,mail,hpb,regs,protect" (any of them, in any order) -> the addresses of
// those areas of the register description (protect: the protection blocks'
// area); empty text: the chip's whole memory. nullopt with `error` for an
// unknown area.
std::optional<std::vector<bool>> areaSelection(std::string_view list, uint32_t imageBytes,
                                               std::string& error);

// One step of writing an image back.
struct RestoreStep {
    enum Kind {
        memory,       // the bytes from `address` on (whole words)
        reg,          // register `reg` gets `value`
        regUnderGmm,  // BCR: SCR.GMM set around the write when it is clear, then put back
        compareOnly,  // a read-only register: not written, compared afterwards
        skipped,      // bytes that no register or buffer describes: not written
        protect,      // protection block `address` gets `bytes` (8)
    } kind;
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
    const Register* registerPtr = nullptr;
    uint64_t value = 0;
};

// The safe order: memory areas first, then the protection blocks, then the
// registers under their write rules, SCR (and so START) last. Refuses (with
// `error`) an image that holds part of a register only (an odd byte of a word,
// or some words of a 64-bit register) or part of a protection block. `current` is the board's
// image, which fills the other byte of a memory word the file gives one byte of (null: the file
// must give both).
std::optional<std::vector<RestoreStep>> planRestore(const MemoryImage& image,
                                                    const std::vector<uint8_t>* current,
                                                    std::string& error);
// Whether a register or a buffer of the description covers `address` (the
// chip's other bytes may be reserved: restore does not write them).
bool described(uint32_t address);
// The bytes of `image` that a register or a buffer describes.
MemoryImage describedPart(const MemoryImage& image);

// One line per step, as restore --dry-run prints them.
std::string describePlan(const std::vector<RestoreStep>& plan);

// The differences of two images, over the bytes that both hold.
struct ImageDiff {
    struct Range {
        uint32_t first, last;
        std::vector<uint8_t> before, after;
    };
    struct RegisterChange {
        const Register* reg;
        uint64_t before, after;
    };
    std::vector<Range> memory;              // non-register bytes that differ
    std::vector<RegisterChange> registers;  // registers held whole by both that differ
    std::vector<std::pair<uint32_t, uint32_t>> onlyBefore, onlyAfter;  // held by one side only
    bool equal() const {
        return memory.empty() && registers.empty() && onlyBefore.empty() && onlyAfter.empty();
    }
};
ImageDiff diffImages(const MemoryImage& before, const MemoryImage& after);
// Text: "0xAAAA-0xBBBB: old bytes -> new bytes" lines, then each register with
// its fields that changed; names of the two sides for the one-sided ranges.
std::string formatDiff(const ImageDiff& diff, const std::string& beforeName,
                       const std::string& afterName);
std::string jsonDiff(const ImageDiff& diff);

// The register (from the description) that holds `address`, or null.
const Register* registerAt(uint32_t address);

}  // namespace pyl71cli

#endif
