#include "core/mover.h"

#include <cstring>
#include <utility>

#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/progress.h"

MOVER::MOVER(u32 handle, u32 unitBytes) : handle_(handle), unitBytes_(unitBytes) {}

MOVER::~MOVER() { UnInit(); }

int MOVER::Init(u32 wantedJobs) {
    u32 available = kxQueryCoreAvail();
    UnInit();
    partition_info_tag* pi = nullptr;
    if (KXRESULT r = kxQueryLogPi(handle_, &pi)) return static_cast<int>(r);
    if (pi->sectorMultiplier == 0) return KX_ERR_NOT_SUPPORTED;
    sectorBytes_ = SECTOR_SIZE * pi->sectorMultiplier;
    if (unitBytes_ == 0 || unitBytes_ % sectorBytes_ != 0) return KX_ERR_BAD_ARGUMENT;
    unitSectors_ = unitBytes_ / sectorBytes_;

    u32 jobs = wantedJobs;
    u32 fit = available / 2 / unitBytes_;
    if (fit < jobs) jobs = fit;
    if (jobs > MOVER_MAX_JOBS) jobs = MOVER_MAX_JOBS;
    // jobs × unitBytes stays within half the available memory, so within 32 bits.
    if (kxGetMemory(jobs * unitBytes_, &buffer_) != KX_OK) return KX_ERR_NO_MEMORY;
    if (kxGetMemory(static_cast<u32>(jobs * sizeof(MOVER_JOB)), &jobs_) != KX_OK) {
        kxFreeMemory(&buffer_);
        return KX_ERR_NO_MEMORY;
    }
    for (u32 i = 0; i < jobs; ++i) jobs_[i] = MOVER_JOB{0, 0, 0, buffer_ + u64{i} * unitBytes_};
    maxJobs_ = jobs;
    count_ = 0;
    return KX_OK;
}

void MOVER::UnInit() {
    if (jobs_) kxFreeMemory(&jobs_);
    if (buffer_) kxFreeMemory(&buffer_);
    maxJobs_ = 0;
    count_ = 0;
}

int MOVER::QueueJob(u32 source, u32 destination, u32 temporary) {
    if (count_ >= maxJobs_) return 0;
    MOVER_JOB& job = jobs_[count_++];
    job.source = source;
    job.destination = destination;
    job.temporary = temporary;
    return 1;
}

u8* MOVER::GetJobMemory(u32 sector, u32 offset) {
    // 0 marks "no place"; it names no job's data.
    if (offset >= unitSectors_ || sector == 0) return nullptr;
    for (u32 i = 0; i < count_; ++i) {
        if (jobs_[i].temporary == sector || jobs_[i].destination == sector)
            return jobs_[i].memory + u64{offset} * sectorBytes_;
    }
    return nullptr;
}

u32& MOVER::KeyOf(MOVER_JOB& job, Key key) {
    if (key == KEY_SOURCE) return job.source;
    return key == KEY_TEMPORARY ? job.temporary : job.destination;
}

// Selection sort: jobs without the key first, the others ascending. With
// `withData` the units travel with their addresses, since a slot's memory
// never moves.
int MOVER::Sort(Key key, bool withData, u8* scratch, PROGRESS& scope) {
    for (u32 i = 0; i < count_; ++i) {
        if (i % 100 == 0) {
            if (int r = scope.Update(i, count_)) return r;
        }
        if (KeyOf(jobs_[i], key) == 0) continue;
        u32 best = i;
        for (u32 j = i + 1; j < count_; ++j) {
            u32 k = KeyOf(jobs_[j], key);
            if (k < KeyOf(jobs_[best], key)) best = j;
            if (k == 0) break;
        }
        if (best == i) continue;
        MOVER_JOB& a = jobs_[i];
        MOVER_JOB& b = jobs_[best];
        std::swap(a.source, b.source);
        std::swap(a.destination, b.destination);
        std::swap(a.temporary, b.temporary);
        if (withData) {
            std::memcpy(scratch, a.memory, unitBytes_);
            std::memcpy(a.memory, b.memory, unitBytes_);
            std::memcpy(b.memory, scratch, unitBytes_);
        }
    }
    return 0;
}
