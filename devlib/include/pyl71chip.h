/*
 * pyl71chip.h - the HZP71 chip's addresses and the board's limits.
 *
 * Plain C macros, nothing else: no types, no functions, no other header. The
 * device library's header includes it; the wrapper, the command-line tool, the
 * simulator and the editor read their numbers from here, and the Python module's
 * pyl71/_chip.py is generated from it (scripts/gen-chip-constants.py).
 *
 * Every value is one integer literal on a line of its own, so that the generator
 * reads them without a preprocessor. Addresses are byte addresses; a word lives at
 * an even address, its low byte at the even address.
 */
#ifndef PYL71CHIP_H
#define PYL71CHIP_H

/* ---- What the board accepts ---- */

/* The chip image that block transfers and the earlier revision's snapshots
 * cover: addresses 0x000 to 0x7FF. */
#define PYL71_CHIP_BYTES 2048
/* Highest even address of a word read or write: the identification register in
 * the current revision, the last word of the chip image in the earlier one. */
#define PYL71_HIGHEST_WORD_ADDRESS 0x0F02
#define PYL71_HIGHEST_WORD_ADDRESS_R1 0x07FE
/* Words in one block read or write (address + 2 * words at most PYL71_CHIP_BYTES). */
#define PYL71_MAX_BLOCK_WORDS 1024
/* Protection blocks 0 to PYL71_PROTECT_BLOCKS - 1, 8 bytes each. */
#define PYL71_PROTECT_BLOCKS 64
#define PYL71_PROTECT_BLOCK_BYTES 8
/* Snapshot interval of automatic transfer, in the board's unit. */
#define PYL71_INTERVAL_MIN 8
#define PYL71_INTERVAL_MAX 800
/* A pushed snapshot of the current revision: global memory, then MFR. */
#define PYL71_SNAPSHOT_BYTES 520
#define PYL71_SNAPSHOT_MFR_OFFSET 512

/* ---- Memory areas (first and last byte) ---- */

#define PYL71_GM_FIRST 0x000 /* global memory */
#define PYL71_GM_LAST 0x1FF
#define PYL71_GM_BYTES 512
#define PYL71_MAIL_SEND_FIRST 0x200 /* mail send buffer */
#define PYL71_MAIL_SEND_LAST 0x2FF
#define PYL71_REG64_FIRST 0x300 /* 64-bit registers */
#define PYL71_REG64_LAST 0x337
#define PYL71_REG16_FIRST 0x338 /* 16-bit registers */
#define PYL71_REG16_LAST 0x367
#define PYL71_HPB_FIRST 0x370 /* hazard protection buffer */
#define PYL71_HPB_LAST 0x38F
#define PYL71_MAIL_RECV0_FIRST 0x400 /* mail receive buffer 0 */
#define PYL71_MAIL_RECV0_LAST 0x4FF
#define PYL71_MAIL_RECV1_FIRST 0x500 /* mail receive buffer 1 */
#define PYL71_MAIL_RECV1_LAST 0x5FF
#define PYL71_MAIL_BYTES 256 /* one mail buffer */

/* ---- Registers ---- */

/* Member flags, 8 bytes: one bit per 8-byte block of global memory, the byte at
 * the lowest address least significant. */
#define PYL71_MFR 0x310
#define PYL71_MFR_BYTES 8
#define PYL71_MSLR 0x340
#define PYL71_MESR 0x344
#define PYL71_MR0CR 0x348 /* mail receive buffer 0 control */
#define PYL71_MR1CR 0x34A /* mail receive buffer 1 control */
#define PYL71_CCTR 0x34C
#define PYL71_BCR 0x356
#define PYL71_SCR 0x366
/* Identification register: the board's identity in its low 2 bits. */
#define PYL71_IDR 0x0F02
#define PYL71_IDR_IDENTITY_MASK 0x0003

/* BCR: station number, line speed, width of the station's own area in blocks. */
#define PYL71_BCR_STATION_MASK 0x003F
#define PYL71_BCR_SPEED_MASK 0x00C0
#define PYL71_BCR_SPEED_SHIFT 6
#define PYL71_BCR_WIDTH_MASK 0x3F00
#define PYL71_BCR_WIDTH_SHIFT 8

/* SCR: START set runs the network, clear stops it; GMM: the chip runs as global
 * memory monitor. */
#define PYL71_SCR_START 0x0100
#define PYL71_SCR_GMM 0x8000

/* MR0CR / MR1CR (low byte): a mail has arrived in the buffer. */
#define PYL71_MRCR_ARRIVED 0x80
#define PYL71_MRCR_ARRIVED_ALL 0xC0

#endif /* PYL71CHIP_H */
