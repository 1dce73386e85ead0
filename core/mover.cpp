#include "core/mover.h"

#include <algorithm>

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
    bounceHeld_ = false;
    if (jobs_) kxFreeMemory(&jobs_);
    if (buffer_) kxFreeMemory(&buffer_);
    if (bounce_) kxFreeMemory(&bounce_);
    if (gather_) kxFreeMemory(&gather_);
    bounceBytes_ = gatherBytes_ = 0;
    maxJobs_ = 0;
    count_ = 0;
}

u8* MOVER::Scratch(u8** buffer, u32* have, u32 bytes) {
    if (*buffer && *have >= bytes) return *buffer;
    if (*buffer) kxFreeMemory(buffer);
    *have = 0;
    if (kxGetMemory(bytes, buffer) != KX_OK) return nullptr;
    *have = bytes;
    return *buffer;
}

void MOVER::ClearJobQueue() {
    count_ = 0;
    bounceHeld_ = false;
    for (u32 i = 0; i < maxJobs_; ++i) jobs_[i].memory = buffer_ + u64{i} * unitBytes_;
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

u32 MOVER::KeyOf(const MOVER_JOB& job, Key key) {
    if (key == KEY_SOURCE) return job.source;
    return key == KEY_TEMPORARY ? job.temporary : job.destination;
}

// Jobs without the key first (0 is the smallest key), the others ascending.
// Whole jobs move, their units' memory with them, so no data is copied.
int MOVER::Sort(Key key, PROGRESS& scope) {
    if (count_ == 0) return 0;
    if (int r = scope.Update(0, count_)) return r;
    auto less = [key](const MOVER_JOB& a, const MOVER_JOB& b) { return KeyOf(a, key) < KeyOf(b, key); };
    // Jobs are mostly queued in the order of their sources: no copy through a buffer then.
    if (!std::is_sorted(jobs_, jobs_ + count_, less)) std::stable_sort(jobs_, jobs_ + count_, less);
    return 0;
}

// Job i's place follows job i - 1's place directly.
bool MOVER::Adjacent(u32 i, Key key) const {
    const MOVER_JOB& a = jobs_[i - 1];
    const MOVER_JOB& b = jobs_[i];
    return u64{KeyOf(b, key)} == u64{KeyOf(a, key)} + unitSectors_;
}

// The units of jobs first..last follow each other in the buffer.
bool MOVER::InOneBlock(u32 first, u32 last) const {
    for (u32 i = first + 1; i <= last; ++i)
        if (jobs_[i].memory != jobs_[i - 1].memory + unitBytes_) return false;
    return true;
}
