// Batched moves of fixed-size units (clusters) inside one partition. Jobs are
// queued, then every queued unit is read into one buffer, optionally written
// to a temporary place, and finally written to its destination. Each pass
// sorts the jobs by the address it works on, so that neighbouring units turn
// into one large transfer. All reads of a batch happen before any write, so
// sources and destinations may overlap freely within one batch.
//
// Addresses and unit lengths count the handle's sectors (those kxFatRead and
// kxFatWrite take): 512 bytes times the partition's sector multiplier.
#pragma once

#include "core/kxobject.h"
#include "core/kxtypes.h"

class PROGRESS;

inline constexpr u32 MOVER_MAX_JOBS = 1000;
// Reads of sources at most this many sectors apart are merged, reading the gap.
inline constexpr u32 MOVER_READ_GAP = 100;
// A run of neighbouring places whose units lie apart in the buffer is
// gathered and written in pieces of at most this size.
inline constexpr u32 MOVER_GATHER_BYTES = 4 * 1024 * 1024;
// A batch whose sources span at most this many bytes is read into a bounce
// buffer of this size, the jobs' data left where it lands.
inline constexpr u32 MOVER_IN_PLACE_BYTES = 8 * 1024 * 1024;

struct MOVER_JOB {
    u32 source;       // 0: nothing (more) to read
    u32 destination;  // 0: none
    u32 temporary;    // 0: none
    u8* memory;       // this job's unit in the buffer; travels with the job
};

class MOVER : public KXOBJECT {
public:
    MOVER(u32 handle, u32 unitBytes);
    ~MOVER();
    MOVER(const MOVER&) = delete;
    MOVER& operator=(const MOVER&) = delete;

    // 0; 3 when the jobs or the buffer cannot be had; 4 for a unit that is not
    // a whole number of the handle's sectors; the handle's error when it names
    // no partition; 1 when the partition's sector size is not usable.
    // Releases an earlier allocation first.
    int Init(u32 wantedJobs);
    void UnInit();

    // 1 queued, 0 the queue is full.
    int QueueJob(u32 source, u32 destination, u32 temporary);
    // The buffer keeps its contents; slot i gets unit i of the buffer again.
    void ClearJobQueue();
    u32 GetMaxJobs() const { return maxJobs_; }
    u32 GetAvailableJobs() const { return maxJobs_ - count_; }
    // The buffered data of the first queued job whose temporary or destination
    // is `sector`, `offset` sectors into the unit; null when there is none.
    u8* GetJobMemory(u32 sector, u32 offset);

    // Results of the transfers and a cancel answer (7) come back unchanged;
    // what was written stays written.
    int ExecuteRead();
    int ExecuteTempWrite();
    int ExecuteWrite();

private:
    enum Key { KEY_SOURCE, KEY_TEMPORARY, KEY_DESTINATION };

    static u32& KeyOf(MOVER_JOB& job, Key key);
    static u32 KeyOf(const MOVER_JOB& job, Key key);
    int Sort(Key key, PROGRESS& scope);
    bool Adjacent(u32 i, Key key) const;
    bool InOneBlock(u32 first, u32 last) const;
    int ReadGroups(u32 first);
    bool PlacesFollow(u32 i) const;
    // keep: the jobs' data stays where it was read in `bounce`.
    int ReadGroup(u32 first, u32 last, u8* bounce, bool keep);
    void ReleaseBounce();
    int ReadAlone(u32 first, u32 last);
    int WritePass(Key key);
    int WriteRun(Key key, u32 first, u32 last, u8* gather, u32 gatherUnits);
    // The job after the run of neighbouring places that starts at `first`.
    u32 RunEnd(u32 first, Key key) const;
    // A buffer of at least `bytes` kept from batch to batch (its pages
    // faulted in once, not per batch); null when it cannot be had.
    static u8* Scratch(u8** buffer, u32* have, u32 bytes);

    u32 handle_;
    u32 unitBytes_;
    u32 unitSectors_ = 0;
    u32 sectorBytes_ = SECTOR_SIZE;
    MOVER_JOB* jobs_ = nullptr;
    u8* buffer_ = nullptr;
    u32 count_ = 0;
    u32 maxJobs_ = 0;
    u8* bounce_ = nullptr;
    u32 bounceBytes_ = 0;
    bool bounceHeld_ = false;  // some job's data lies in bounce_
    u8* gather_ = nullptr;
    u32 gatherBytes_ = 0;
};
