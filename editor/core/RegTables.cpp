#include "RegTables.h"

const std::array<Reg16Row, 24> Reg16Table = {{
    {"SCR   ", PYL71_SCR, 1, 0, WriteRule::None, false},
    {"BCR   ", PYL71_BCR, 1, 1, WriteRule::GmmOnly, false},
    {"FSR   ", 0x354, 1, 2, WriteRule::ReadOnly, false},
    {"NFSR  ", 0x352, 1, 2, WriteRule::None, false},
    {"SSR   ", 0x364, 1, 3, WriteRule::None, false},
    {"INT0CR", 0x358, 2, 4, WriteRule::None, false},
    {"INT0SR", 0x360, 2, 5, WriteRule::None, false},
    {"INT1CR", 0x35A, 2, 4, WriteRule::None, false},
    {"INT1SR", 0x362, 2, 5, WriteRule::None, false},
    {"IT0CR ", 0x35C, 2, 6, WriteRule::None, false},
    {"IT1CR ", 0x35E, 2, 6, WriteRule::None, false},
    {"RHCR0 ", 0x338, 3, 7, WriteRule::None, true},
    {"RHCR1 ", 0x33A, 3, 7, WriteRule::None, true},
    {"WHCR0 ", 0x33C, 3, 7, WriteRule::None, true},
    {"WHCR1 ", 0x33E, 3, 7, WriteRule::None, true},
    {"MSCR  ", 0x346, 4, 8, WriteRule::None, false},
    {"MESR  ", PYL71_MESR, 4, 9, WriteRule::None, false},
    {"MSLR  ", PYL71_MSLR, 4, 10, WriteRule::None, false},
    {"MSRR  ", 0x342, 4, 10, WriteRule::ReadOnly, false},
    {"MR0CR ", PYL71_MR0CR, 4, 11, WriteRule::None, false},
    {"MR1CR ", PYL71_MR1CR, 4, 11, WriteRule::None, false},
    {"UTCR  ", 0x34E, 5, 12, WriteRule::None, false},
    {"QCR   ", 0x350, 5, 13, WriteRule::None, false},
    {"CCTR  ", PYL71_CCTR, 5, 14, WriteRule::None, false},
}};

const std::array<Reg64Row, 7> Reg64Table = {{
    {"RFR  ", 0x300, 1, 14, WriteRule::ReadOnly},
    {"LFR  ", 0x308, 1, 15, WriteRule::ReadOnly},
    {"LGR  ", 0x320, 1, 15, WriteRule::None},
    {"MFR  ", PYL71_MFR, 2, 16, WriteRule::ReadOnly},
    {"MGR  ", 0x328, 2, 16, WriteRule::None},
    {"DRFR ", 0x318, 2, 17, WriteRule::ReadOnly},
    {"DRCR ", 0x330, 2, 17, WriteRule::None},
}};

const std::array<const char*, 18> HintTabCaption = {
    "SCR",           "BCR",           "FSR/NFSR",    "SSR",
    "INT0CR/INT1CR", "INT0SR/INT1SR", "IT0CR/IT1CR", "RHCR0,1 / WHCR0,1",
    "MSCR",          "MESR",          "MSLR/MSRR",   "MR0CR/MR1CR",
    "UTCR",          "QCR",           "CCTR/RFR",    "LFR/LGR",
    "MFR/MGR",       "DRFR/DRCR",
};
