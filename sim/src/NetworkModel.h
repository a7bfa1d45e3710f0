// The live network model of a simulated board: what the chip does by itself.
#pragma once

#include <array>
#include <cstdint>

#include <pyl71chip.h>

#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

using Memory = std::array<uint8_t, PYL71_CHIP_BYTES>;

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
