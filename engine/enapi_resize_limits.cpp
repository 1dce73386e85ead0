/*
 * Works out how far a partition can be resized and hands the caller a limits object to delete: a
 * FAT_LIMITS from the volume's geometry, or plain limits from the resize bounds.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/limits.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "fat/fat_volume.h"

KXRESULT enGetResizeLimits(partition_info_tag* pi, PARTITION_LIMITS** out, u32 flags) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // Tested after *out is cleared, so a null partition also leaves the caller null limits.
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenGetRisizeLimits ...");
    KXRESULT r;
    if (pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32) {
        FAT_VOLUME vol(pi);
        r = static_cast<KXRESULT>(vol.Init());
        if (r == KX_OK) {
            // Stored in *out before the query fills it, so the failure branch below frees it.
            auto* limits = new FAT_LIMITS;
            *out = limits;
            r = static_cast<KXRESULT>(vol.GetGeometryLimits(limits, static_cast<int>(flags)));
        }
    } else {
        resize_info_tag bounds{};
        r = enGetResizeInfo(pi, &bounds);
        if (r == KX_OK) {
            *out = new PARTITION_LIMITS;
            (*out)->Init(pi, bounds.minimumSize, bounds.maximumSize, pi->sectorCount);
        }
    }
    if (r == KX_OK) {
        move_info_tag room{};
        enGetMoveInfo(pi, &room);
        (*out)->SetLeftEdgeLimits(room.leftRoom, room.rightRoom);
    } else {
        // Limits that could not be had are no limits to plan with.
        delete *out;
        *out = nullptr;
    }
    enops::TraceExit("enGetResizeLimits", r);
    return r;
}
