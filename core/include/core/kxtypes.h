// Basic engine types. Every engine function returns a result code: 0 is
// success; the same numbers index the error-message table.
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

using KXRESULT = u32;

inline constexpr u32 SECTOR_SIZE = 512;

// Result codes used across the engine.
inline constexpr KXRESULT KX_OK = 0;
inline constexpr KXRESULT KX_ERR_NO_MEMORY = 3;
inline constexpr KXRESULT KX_ERR_BAD_ARGUMENT = 4;
inline constexpr KXRESULT KX_ERR_CANCELLED = 7;
// Unmapped operating-system errors travel as this base plus the system code.
inline constexpr KXRESULT KX_OS_ERROR_BASE = 10000;
