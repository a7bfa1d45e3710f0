"""The HZP71 chip's addresses and the board's limits, as pyl71.chip.

Generated from devlib/include/pyl71chip.h by scripts/gen-chip-constants.py:
edit the header and run the script, not this file.
"""

CHIP_BYTES = 2048
HIGHEST_WORD_ADDRESS = 0x0F02
HIGHEST_WORD_ADDRESS_R1 = 0x07FE
MAX_BLOCK_WORDS = 1024
PROTECT_BLOCKS = 64
PROTECT_BLOCK_BYTES = 8
INTERVAL_MIN = 8
INTERVAL_MAX = 800
SNAPSHOT_BYTES = 520
SNAPSHOT_MFR_OFFSET = 512
GM_FIRST = 0x000  # global memory
GM_LAST = 0x1FF
GM_BYTES = 512
MAIL_SEND_FIRST = 0x200  # mail send buffer
MAIL_SEND_LAST = 0x2FF
REG64_FIRST = 0x300  # 64-bit registers
REG64_LAST = 0x337
REG16_FIRST = 0x338  # 16-bit registers
REG16_LAST = 0x367
HPB_FIRST = 0x370  # hazard protection buffer
HPB_LAST = 0x38F
MAIL_RECV0_FIRST = 0x400  # mail receive buffer 0
MAIL_RECV0_LAST = 0x4FF
MAIL_RECV1_FIRST = 0x500  # mail receive buffer 1
MAIL_RECV1_LAST = 0x5FF
MAIL_BYTES = 256  # one mail buffer
MFR = 0x310
MFR_BYTES = 8
MSLR = 0x340
MESR = 0x344
MR0CR = 0x348  # mail receive buffer 0 control
MR1CR = 0x34A  # mail receive buffer 1 control
CCTR = 0x34C
BCR = 0x356
SCR = 0x366
IDR = 0x0F02
IDR_IDENTITY_MASK = 0x0003
BCR_STATION_MASK = 0x003F
BCR_SPEED_MASK = 0x00C0
BCR_SPEED_SHIFT = 6
BCR_WIDTH_MASK = 0x3F00
BCR_WIDTH_SHIFT = 8
SCR_START = 0x0100
SCR_GMM = 0x8000
MRCR_ARRIVED = 0x80
MRCR_ARRIVED_ALL = 0xC0
