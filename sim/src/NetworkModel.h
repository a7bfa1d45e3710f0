// The live network model of a simulated board: what the chip does by itself.
#pragma once

#include <array>
#include <cstdint>

#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

namespace chip {
constexpr uint16_t kGlobalMemorySize = 0x200;
constexpr uint16_t kMFR = 0x310;  // member flags, one bit per 8-byte block of global memory
constexpr uint16_t kMSLR = 0x340;
constexpr uint16_t kMR0CR = 0x348;  // receive buffer 0 control; bits 7 and 6: mail arrived
constexpr uint16_t kMR1CR = 0x34A;  // receive buffer 1 control
constexpr uint16_t kCCTR = 0x34C;
constexpr uint16_t kBCR = 0x356;  // bits 0-5 station, 6-7 speed, 8-13 own-area width
constexpr uint16_t kSCR = 0x366;  // bit 8 START, bit 15 GMM
constexpr uint16_t kReceiveBuffer0 = 0x400;
constexpr uint16_t kReceiveBuffer1 = 0x500;
constexpr uint16_t kMailSize = 0x100;
}  // namespace chip

using Memory = std::array<uint8_t, 2048>;

uint16_t loadWord(const Memory&, uint16_t address);
void storeWord(Memory&, uint16_t address, uint16_t value);

class NetworkModel {
public:
    static constexpr unsigned kTickMs = 50;

    explicit NetworkModel(Scenario scenario) : scenario_(scenario) {}
    bool active() const { return scenario_ != Scenario::Idle; }
    // The chip's content when the board is switched on.
    void powerOn(Memory&) const;
    // One step of kTickMs; called with the chip guarded.
    void tick(Memory&);

private:
    void updateMembers(Memory&, bool gmm) const;
    void updateStations(Memory&) const;
    void deliverMail(Memory&);

    Scenario scenario_;
    uint64_t ticks_ = 0;
    bool running_ = false;    // START seen set at the last tick
    uint64_t startedAt_ = 0;  // tick at which START was seen set
    unsigned mails_ = 0;
};

}  // namespace pyl71sim
