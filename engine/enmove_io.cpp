// Transfers past the point of no return: the move cannot be undone any more,
// so every sector is tried and the ones that never get through are reported.
#include <type_traits>

#include "core/kxhandle.h"
#include "engine/enmove.h"

namespace {

constexpr u32 TRIES = 10;

template <class Buffer, class Op>
KXRESULT Forced(Op op, u32 handle, Buffer* buffer, u32 sector, u32 count, u32 bytesPerSector, u32* badSector) {
    KXRESULT r = op(handle, sector, buffer, count);
    if (r == KX_OK) return KX_OK;
    KXRESULT first = KX_OK;
    auto* p = static_cast<std::conditional_t<std::is_const_v<Buffer>, const u8*, u8*>>(buffer);
    for (u32 i = 0; i < count; ++i, p += bytesPerSector) {
        for (u32 t = 0; t < TRIES; ++t)
            if ((r = op(handle, sector + i, p, 1)) == KX_OK) break;
        if (r != KX_OK && first == KX_OK) {
            first = r;
            if (badSector) *badSector = sector + i;
        }
    }
    return first;
}

}  // namespace

KXRESULT ForceRead(u32 handle, void* buffer, u32 sector, u32 count, u32 bytesPerSector, u32* badSector) {
    return Forced(kxLogRead, handle, buffer, sector, count, bytesPerSector, badSector);
}

KXRESULT ForceWrite(u32 handle, const void* buffer, u32 sector, u32 count, u32 bytesPerSector, u32* badSector) {
    return Forced(kxLogWrite, handle, buffer, sector, count, bytesPerSector, badSector);
}
