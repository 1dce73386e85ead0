// The small entry points of the engine API.
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/legalops.h"
#include "engine/enapi.h"

namespace {

ENGINE_HOST gHost{};

}  // namespace

void enSetEngineHost(const ENGINE_HOST* host) { gHost = host ? *host : ENGINE_HOST{}; }

const ENGINE_HOST& enEngineHost() { return gHost; }

int enIsLogical(const partition_info_tag* pi) {
    return kxIsLogical(pi) && pi->fsKind != FS_EXTENDED && pi->fsKind != FS_EPBR ? 1 : 0;
}

KXRESULT enResetLegalOps() {
    for (disk_info_tag* di = diFirst; di; di = di->next) kxResetLegalOps(di);
    return KX_OK;
}

KXRESULT enSetDiskOption(short diskNumber, int option) {
    disk_info_tag* di = diFirst;
    while (di && di->diskNumber != diskNumber) di = di->next;
    if (diskNumber < 0 || !di) return KX_ERR_BAD_ARGUMENT;
    if (option == 1) di->flags |= DI_EXCLUDED;
    else if (option == 0) di->flags &= ~DI_EXCLUDED;
    enResetLegalOps();
    return KX_OK;
}

const char* enGetPartTypeName(const partition_info_tag* pi) { return PtName(pi, 0); }

char* kxID(const partition_info_tag* pi) {
    static char id[40];
    if (pi->driveLetter == '*' && pi->label[0] == '\0')
        std::snprintf(id, sizeof id, "partition at %lu", static_cast<unsigned long>(pi->startSector));
    else
        // The label is cut to what the buffer leaves after the letter.
        std::snprintf(id, sizeof id, "%c:%.37s", pi->driveLetter, pi->label);
    return id;
}

KXRESULT FlushOSCache(partition_info_tag* pi) {
    dprintf("\nFlushOSCache ...");
    u32 h = 0;
    KXRESULT r = kxLogOpen(pi, &h);
    if (r == KX_OK) {
        // Taking the lock makes the system write what it caches for the
        // volume; a volume that cannot be locked has nothing to gain here.
        if (kxLogLock(h) == KX_OK)
            kxLogUnlock(h, 0);
        else
            dprintf("\nFlushOSCache: the volume could not be locked; its cache was not flushed.");
        kxLogClose(h);
    }
    dprintf("\nFlushOSCache complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

void GetRcsKeywordValue(const char* keyword, char* out) {
    out[0] = '\0';
    const char* colon = keyword ? std::strchr(keyword, ':') : nullptr;
    if (!colon) return;
    std::size_t n = 0;
    for (const char* p = colon + 1; *p && *p != '$'; ++p) out[n++] = *p;
    out[n] = '\0';
}
