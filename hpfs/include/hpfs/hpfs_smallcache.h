// The small write-back sector cache of the format and the conversion: many
// small writes of a build reach the disk once, when a buffer is reused or
// the cache is flushed. Every read during a build goes through it too,
// since dirty data lives only here.
#pragma once

#include "core/kxtypes.h"

inline constexpr u32 SMALL_CACHE_BLOCK_BUFFERS = 7;
inline constexpr u32 SMALL_CACHE_REQUEST_MAX = 50;

// The cache of the handle with at least `buffers` one-sector buffers (50
// gives 56); an existing cache is flushed and released first.
KXRESULT SmallCacheInit(u32 handle, u32 buffers);
KXRESULT globalSmallCacheInit(u32 handle);
KXRESULT SmallCacheRead(u32 sector, void* buffer, u32 count);
KXRESULT SmallCacheWrite(u32 sector, const void* buffer, u32 count);
KXRESULT SmallCacheFlushAll();
// Flushes everything and releases the cache; 0 when there is none.
KXRESULT SmallCacheKill();
// Releases the cache without writing what it holds (after a failure).
void SmallCacheDrop();
bool SmallCacheActive();
u32 SmallCacheBuffers();
