#include "NetworkModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pyl71sim {

namespace {

// The other stations of the simulated network: station address, width of its
// area in 8-byte blocks, and when it joins after START (in ticks).
struct Station {
    uint8_t address;
    uint8_t width;
    unsigned joinsAfter;
};
constexpr Station kStations[] = {
    {5, 3, 10}, {12, 2, 20}, {20, 4, 30}, {33, 1, 40}, {40, 6, 50}, {58, 2, 60},
};

constexpr unsigned kStationUpdateTicks = 10;  // areas change every 500 ms
constexpr unsigned kFirstMailTicks = 60;      // first mail 3 s after START
constexpr unsigned kMailTicks = 160;          // then every 8 s

void setMember(Memory& mem, unsigned block) {
    if (block < 8 * PYL71_MFR_BYTES)
        mem[PYL71_MFR + block / 8] |= static_cast<uint8_t>(1u << (block % 8));
}

}  // namespace

uint16_t loadWord(const Memory& mem, uint16_t address) {
    return static_cast<uint16_t>(mem[address] | mem[address + 1u] << 8);
}

void storeWord(Memory& mem, uint16_t address, uint16_t value) {
    mem[address] = static_cast<uint8_t>(value);
    mem[address + 1u] = static_cast<uint8_t>(value >> 8);
}

void NetworkModel::powerOn(Memory& mem) const {
    mem.fill(0);
    if (!active()) return;
    storeWord(mem, PYL71_BCR, 0x02C1);  // own area 2 blocks, 12 Mbps, station 1
    storeWord(mem, PYL71_MSLR, 0x1FFF);
    storeWord(mem, PYL71_CCTR, 0x0101);
    storeWord(mem, PYL71_SCR, PYL71_SCR_START);
    const char text[] = "OWN AREA";
    std::memcpy(&mem[8], text, sizeof text - 1);
}

void NetworkModel::tick(Memory& mem) {
    ++ticks_;
    if (scenario_ == Scenario::Busy) {
        for (unsigned i = 0; i < PYL71_GM_BYTES; ++i) mem[i] = static_cast<uint8_t>(ticks_ * 7 + i);
    }
    const uint16_t scr = loadWord(mem, PYL71_SCR);
    const bool start = scr & PYL71_SCR_START;
    if (!start) {
        if (running_)
            std::fill_n(&mem[PYL71_MFR], PYL71_MFR_BYTES, uint8_t{0});  // the stations leave
        running_ = false;
        return;
    }
    if (!running_) {
        running_ = true;
        startedAt_ = ticks_;
    }
    updateMembers(mem, scr & PYL71_SCR_GMM);
    if (scenario_ != Scenario::Busy && (ticks_ - startedAt_) % kStationUpdateTicks == 0)
        updateStations(mem);
    const uint64_t since = ticks_ - startedAt_;
    if (since >= kFirstMailTicks && (since - kFirstMailTicks) % kMailTicks == 0) deliverMail(mem);
}

void NetworkModel::updateMembers(Memory& mem, bool gmm) const {
    std::fill_n(&mem[PYL71_MFR], PYL71_MFR_BYTES, uint8_t{0});
    const uint64_t since = ticks_ - startedAt_;
    for (const Station& s : kStations) {
        if (since < s.joinsAfter) continue;
        for (unsigned b = s.address; b < s.address + s.width; ++b) setMember(mem, b);
    }
    if (gmm) return;  // a monitor takes no part: it has no own area
    const uint16_t bcr = loadWord(mem, PYL71_BCR);
    const unsigned station = bcr & PYL71_BCR_STATION_MASK;
    const unsigned width =
        std::max(1u, static_cast<unsigned>((bcr & PYL71_BCR_WIDTH_MASK) >> PYL71_BCR_WIDTH_SHIFT));
    for (unsigned b = station; b < std::min(8u * PYL71_MFR_BYTES, station + width); ++b)
        setMember(mem, b);
}

void NetworkModel::updateStations(Memory& mem) const {
    const uint64_t since = ticks_ - startedAt_;
    const auto counter = static_cast<uint16_t>(since / kStationUpdateTicks);
    for (const Station& s : kStations) {
        if (since < s.joinsAfter) continue;
        const unsigned base = s.address * 8u;
        // block 0: a counter and the station's name; the other blocks: a slow ramp
        storeWord(mem, static_cast<uint16_t>(base), static_cast<uint16_t>(counter + s.address));
        char name[16];
        std::snprintf(name, sizeof name, "ST%02u  ", unsigned{s.address});
        std::memcpy(&mem[base + 2], name, 6);
        for (unsigned i = 8; i < s.width * 8u; ++i)
            mem[base + i] = static_cast<uint8_t>(counter * (i / 8) + i);
    }
}

void NetworkModel::deliverMail(Memory& mem) {
    // A buffer whose arrival bit (7) is still set has not been taken yet: use the other one.
    uint16_t control = PYL71_MR0CR;
    uint16_t buffer = PYL71_MAIL_RECV0_FIRST;
    if (mem[PYL71_MR0CR] & PYL71_MRCR_ARRIVED) {
        control = PYL71_MR1CR;
        buffer = PYL71_MAIL_RECV1_FIRST;
        if (mem[PYL71_MR1CR] & PYL71_MRCR_ARRIVED) return;
    }
    ++mails_;
    const Station& from = kStations[mails_ % std::size(kStations)];
    char text[PYL71_MAIL_BYTES + 1];
    std::memset(text, ' ', sizeof text);
    const int n =
        std::snprintf(text, sizeof text, "MAIL %u FROM STATION %02u: HELLO FROM THE NETWORK.",
                      mails_, unsigned{from.address});
    if (n > 0 && n < static_cast<int>(sizeof text)) text[n] = ' ';
    std::memcpy(&mem[buffer], text, PYL71_MAIL_BYTES);
    mem[control] |= PYL71_MRCR_ARRIVED_ALL;
}

}  // namespace pyl71sim
