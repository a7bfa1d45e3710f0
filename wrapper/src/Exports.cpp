// The wrapper's exports. Most pass straight through to the device access
// library; word reads are served from WordCache, a process-wide copy of the
// chip's first 2048 bytes that only a read of address 0 refills, and byte
// access is built from word access.
//
// When the device access library, or a function of it that an export needs,
// could not be bound, the export calls nothing, stores nothing and returns the
// export's failure value: -1 from PylGetVersion, PylGetLastError,
// PylCountDevice and PylOpenHandle (values the library itself never returns
// from the first two, so PylGetVersion() == -1 tells a caller the library is
// missing), 0 from all the others (for PylLinkEvent: PYL_LINK_NONE, nothing
// known).

#include "Binding.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <cstring>
#include <mutex>

using usb_hzp71::deviceLibrary;

namespace {

constexpr uint32_t wordCacheSize = PYL71_CHIP_BYTES;
constexpr uint32_t lastCachedWord = wordCacheSize - 2;
constexpr int32_t failedCount = -1;

// The chip's addresses 0x000 to 0x7FF in address order: the word at an even
// address A is bytes A (low) and A + 1 (high). The lock only keeps callers on
// several threads from tearing it; one refill replaces it whole.
uint8_t wordCache[wordCacheSize];
std::mutex wordCacheLock;

uint16_t cachedWord(uint32_t address) {
    std::lock_guard lock(wordCacheLock);
    return static_cast<uint16_t>(wordCache[address] | (wordCache[address + 1] << 8));
}

// Reads chip addresses 0x000 to 0x7FF in one request. A failed read leaves the
// copy as it was, never half replaced.
int32_t refillWordCache(PylHandle handle) {
    uint8_t fresh[wordCacheSize];
    {
        std::lock_guard lock(wordCacheLock);
        std::memcpy(fresh, wordCache, sizeof fresh);
    }
    const int32_t result =
        static_cast<uint8_t>(deviceLibrary.readData(handle, 0, wordCacheSize / 2, fresh));
    if (result == 1) {
        std::lock_guard lock(wordCacheLock);
        std::memcpy(wordCache, fresh, sizeof fresh);
    }
    return result;
}

// The cached word read behind PylReadWord and PylReadByte. `stored` tells
// whether *word received a value.
int32_t readWordCached(PylHandle handle, uint32_t address, uint16_t* word, bool& stored) {
    stored = false;
    if (deviceLibrary.readData == nullptr || word == nullptr) {
        return 0;
    }
    if (address > lastCachedWord) {
        // Outside the copy: the device access library reads it from the board,
        // or refuses it with its own last error (the earlier revision refuses
        // every address above 0x07FE, odd ones in every revision).
        if (deviceLibrary.readWord == nullptr) {
            return 0;
        }
        const int32_t result = deviceLibrary.readWord(handle, address, word);
        stored = result == 1;
        return result;
    }
    const int32_t result = address == 0 ? refillWordCache(handle) : 1;
    // Also after a failed refill: the caller gets the last good copy.
    *word = cachedWord(address);
    stored = true;
    return result;
}

uint32_t evenAddressAtOrBelow(int32_t address) {
    return static_cast<uint32_t>(address) & ~uint32_t{1};
}

}  // namespace

extern "C" {

int32_t PylGetVersion(void) {
    return deviceLibrary.getVersion ? deviceLibrary.getVersion() : failedCount;
}

int32_t PylGetLastError(void) {
    return deviceLibrary.getLastError ? deviceLibrary.getLastError() : failedCount;
}

int32_t PylCountDevice(void) {
    return deviceLibrary.countDevice ? deviceLibrary.countDevice() : failedCount;
}

int32_t PylStartAutoTrans(PylHandle handle, uint32_t interval) {
    return deviceLibrary.startAutoTrans ? deviceLibrary.startAutoTrans(handle, interval & 0xFFFF)
                                        : 0;
}

int32_t PylStopAutoTrans(PylHandle handle) {
    return deviceLibrary.stopAutoTrans ? deviceLibrary.stopAutoTrans(handle) : 0;
}

PylHandle PylOpenHandle(int32_t index) {
    return deviceLibrary.openHandle ? deviceLibrary.openHandle(index) : PYL_INVALID_HANDLE;
}

int32_t PylCloseHandle(PylHandle handle) {
    return deviceLibrary.closeHandle ? deviceLibrary.closeHandle(handle) : 0;
}

int32_t PylReadWord(PylHandle handle, uint32_t address, uint16_t* word) {
    bool stored = false;
    return readWordCached(handle, address, word, stored);
}

int32_t PylReadByte(PylHandle handle, int32_t address, uint8_t* byte) {
    if (byte == nullptr) {
        return 0;
    }
    uint16_t word = 0;
    bool stored = false;
    const int32_t result = readWordCached(handle, evenAddressAtOrBelow(address), &word, stored);
    if (stored) {
        *byte = static_cast<uint8_t>((address & 1) != 0 ? word >> 8 : word & 0xFF);
    }
    return result;
}

int32_t PylWriteWord(PylHandle handle, uint32_t address, uint32_t word) {
    return deviceLibrary.writeWord ? deviceLibrary.writeWord(handle, address, word & 0xFFFF) : 0;
}

// Reads the word from the board itself (not the copy), replaces one byte and
// writes the word back. When the read fails nothing is written: the other
// byte is unknown and must not be overwritten.
int32_t PylWriteByte(PylHandle handle, int32_t address, uint32_t value) {
    if (deviceLibrary.readWord == nullptr || deviceLibrary.writeWord == nullptr) {
        return 0;
    }
    const uint32_t even = evenAddressAtOrBelow(address);
    uint16_t word = 0;
    if (deviceLibrary.readWord(handle, even, &word) != 1) {
        return 0;
    }
    const auto byte = static_cast<uint16_t>(value & 0xFF);
    word = (address & 1) != 0 ? static_cast<uint16_t>((word & 0x00FF) | (byte << 8))
                              : static_cast<uint16_t>((word & 0xFF00) | byte);
    return deviceLibrary.writeWord(handle, even, word);
}

int32_t PylReadProtect(PylHandle handle, uint32_t block, uint8_t* bytes8) {
    return deviceLibrary.readProtect ? deviceLibrary.readProtect(handle, block & 0xFFFF, bytes8)
                                     : 0;
}

int32_t PylWriteProtect(PylHandle handle, uint32_t block, const uint8_t* bytes8) {
    return deviceLibrary.writeProtect ? deviceLibrary.writeProtect(handle, block & 0xFFFF, bytes8)
                                      : 0;
}

int32_t PylReadGM(PylHandle handle, uint8_t* bytes512) {
    return deviceLibrary.readGM ? deviceLibrary.readGM(handle, bytes512) : 0;
}

int32_t PylReadMFR(PylHandle handle, uint8_t* bytes8) {
    return deviceLibrary.readMFR ? deviceLibrary.readMFR(handle, bytes8) : 0;
}

int32_t PylReadData(PylHandle handle, uint32_t address, uint32_t words, uint8_t* buffer) {
    return deviceLibrary.readData
               ? deviceLibrary.readData(handle, address & 0xFFFF, words & 0xFFFF, buffer)
               : 0;
}

int32_t PylWriteData(PylHandle handle, uint32_t address, uint32_t words, const uint8_t* data) {
    return deviceLibrary.writeData
               ? deviceLibrary.writeData(handle, address & 0xFFFF, words & 0xFFFF, data)
               : 0;
}

// What happened to the handle's link (or why the last open failed), so that the
// caller can tell a closed connection or an unplugged board from a slow one.
int32_t PylLinkEvent(PylHandle handle, char* text, uint32_t capacity) {
    return deviceLibrary.linkEvent ? deviceLibrary.linkEvent(handle, text, capacity)
                                   : PYL_LINK_NONE;
}

}  // extern "C"
