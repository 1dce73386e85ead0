// Field offsets of the NTFS 1.2 on-disk structures the engine reads and
// writes: file record segments, attribute records, attribute-list entries,
// $FILE_NAME values, index roots, entries and buffers.
#pragma once

#include "core/kxtypes.h"

// File record segment header.
inline constexpr u32 FRS_MAGIC = 0x454C4946;  // "FILE"
inline constexpr u32 FRS_USA_OFFSET = 4, FRS_USA_COUNT = 6, FRS_LSN = 8, FRS_SEQUENCE = 16, FRS_LINKS = 18,
                     FRS_FIRST_ATTR = 20, FRS_FLAGS = 22, FRS_BYTES_IN_USE = 24, FRS_BYTES_ALLOCATED = 28,
                     FRS_BASE = 32, FRS_NEXT_INSTANCE = 40, FRS_USA = 42;
inline constexpr u16 FRS_IN_USE = 0x0001, FRS_DIRECTORY = 0x0002;
inline constexpr u32 ATTR_END = 0xFFFFFFFFu;

// Attribute record header.
inline constexpr u32 AH_TYPE = 0, AH_LENGTH = 4, AH_NONRESIDENT = 8, AH_NAME_LENGTH = 9, AH_NAME_OFFSET = 10,
                     AH_FLAGS = 12, AH_INSTANCE = 14;
inline constexpr u32 AH_VALUE_LENGTH = 16, AH_VALUE_OFFSET = 20, AH_INDEXED = 22;  // resident
inline constexpr u32 AH_LOWEST_VCN = 16, AH_HIGHEST_VCN = 24, AH_PAIRS_OFFSET = 32, AH_COMPRESSION = 34,
                     AH_ALLOCATED = 40, AH_DATA_SIZE = 48, AH_INITIALIZED = 56;  // non-resident
inline constexpr u32 AH_RESIDENT_SIZE = 24, AH_NONRESIDENT_SIZE = 64;

// Attribute types.
inline constexpr u32 AT_STANDARD_INFORMATION = 0x10, AT_ATTRIBUTE_LIST = 0x20, AT_FILE_NAME = 0x30,
                     AT_VOLUME_VERSION = 0x40, AT_SECURITY_DESCRIPTOR = 0x50, AT_VOLUME_NAME = 0x60,
                     AT_VOLUME_INFORMATION = 0x70, AT_DATA = 0x80, AT_INDEX_ROOT = 0x90,
                     AT_INDEX_ALLOCATION = 0xA0, AT_BITMAP = 0xB0;

// Attribute-list entry.
inline constexpr u32 AL_TYPE = 0, AL_LENGTH = 4, AL_NAME_LENGTH = 6, AL_NAME_OFFSET = 7, AL_LOWEST_VCN = 8,
                     AL_SEGMENT = 16, AL_INSTANCE = 24, AL_NAME = 26;

// $FILE_NAME value.
inline constexpr u32 FN_PARENT = 0, FN_CREATION = 8, FN_ALLOCATED = 40, FN_DATA_SIZE = 48, FN_ATTRIBUTES = 56,
                     FN_NAME_LENGTH = 64, FN_NAME_TYPE = 65, FN_NAME = 66;
inline constexpr u32 FILE_ATTR_HIDDEN = 0x02, FILE_ATTR_SYSTEM = 0x04, FILE_ATTR_ARCHIVE = 0x20,
                     FILE_ATTR_DIRECTORY = 0x10000000;

// $STANDARD_INFORMATION value (48 bytes in 1.2).
inline constexpr u32 SI_ATTRIBUTES = 32, SI_SIZE = 48;

// Index root value, index header, index entry, index buffer.
inline constexpr u32 IR_TYPE = 0, IR_COLLATION = 4, IR_BYTES_PER_BUFFER = 8, IR_CLUSTERS_PER_BUFFER = 12,
                     IR_HEADER = 16;
inline constexpr u32 IH_FIRST = 0, IH_IN_USE = 4, IH_ALLOCATED = 8, IH_FLAGS = 12, IH_SIZE = 16;
inline constexpr u8 IH_LARGE = 0x01;
inline constexpr u32 IE_REFERENCE = 0, IE_LENGTH = 8, IE_KEY_LENGTH = 10, IE_FLAGS = 12, IE_KEY = 16;
inline constexpr u16 IE_SUBNODE = 0x01, IE_LAST = 0x02;
inline constexpr u32 IAB_MAGIC = 0x58444E49;  // "INDX"
inline constexpr u32 IAB_VCN = 16, IAB_HEADER = 24, IAB_USA = 40;

// Record numbers of the system files.
inline constexpr u32 FRS_MFT = 0, FRS_MFTMIRR = 1, FRS_LOGFILE = 2, FRS_VOLUME = 3, FRS_ATTRDEF = 4, FRS_ROOT = 5,
                     FRS_BITMAP = 6, FRS_BOOT = 7, FRS_BADCLUS = 8, FRS_QUOTA = 9, FRS_UPCASE = 10,
                     FRS_FIRST_USER = 24;

// Boot sector.
inline constexpr u32 BS_BYTES_PER_SECTOR = 11, BS_SPC = 13, BS_SPT = 24, BS_HEADS = 26, BS_HIDDEN = 28,
                     BS_TOTAL = 40, BS_MFT = 48, BS_MFTMIRR = 56, BS_CLUSTERS_PER_FRS = 64,
                     BS_CLUSTERS_PER_IAB = 68, BS_SERIAL = 72;
