// EXECUTOR_FAT: carries out the move map of an open FAT volume. Every
// cluster the map gives a destination has its data copied there, the chain
// that held it relinked through the new place, the directory entries and the
// FAT32 root-cluster field that named it rewritten, and is freed.
//
// Destinations may themselves be busy: the executor moves in passes, first
// every cluster whose destination is free, then whole chain tails and cycles
// through temporary clusters, and (in safe mode) leaves the volume consistent
// on disk after every step.
#pragma once

#include "core/kxobject.h"
#include "core/kxtypes.h"

class FAT_VOLUME;
class FAT_BLOCKS;
class MOVE_MAP;
class STATE_MAP;
class MOVER;
class PROGRESS;

inline constexpr KXRESULT FAT_ERR_MAP_STUCK = 713;     // entries remain and a pass moved nothing
inline constexpr KXRESULT FAT_ERR_ROOT_END = 2002;     // the fixed root ended before a moved start cluster
inline constexpr KXRESULT FAT_ERR_BAD_MOVE_MAP = 2020;  // the map cannot be carried out; nothing moved

inline constexpr u32 EXECUTOR_BROKEN_CYCLE_SLOTS = 500;

// One job of an indirect batch.
struct INDIRECT_MOVES {
    u32 source;
    u32 temporary;
    u32 destination;
};

class EXECUTOR_FAT : public KXOBJECT {
public:
    EXECUTOR_FAT() = default;
    ~EXECUTOR_FAT();
    EXECUTOR_FAT(const EXECUTOR_FAT&) = delete;
    EXECUTOR_FAT& operator=(const EXECUTOR_FAT&) = delete;

    // 0, or 3 when the moved set or the progress scope cannot be had.
    int Init(FAT_VOLUME* v);
    void UnInit();
    // Carries out the volume's moveMap. safe = 0 leaves out the temporary
    // writes, the reverse-map step of the relink and every FAT write: the
    // caller writes the FAT afterwards.
    int Execute(int safe);

private:
    u32 QueueDirectJobs(u32* position, u32 lastCluster);
    u32 QueueIndirectJobs(u32 lastCluster, INDIRECT_MOVES* moves);
    u32 CountTempClusts(u32 from, u32 to);
    u32 SelectTempClust(u32 from);
    int CheckMapIntegrity(u32 lastCluster);
    u32 CalcProgress(u32 total, u32 done);
    int FixDirectories();
    int UpdateDirInfo();

    int RunPasses(u32 lastCluster);
    int DirectPass(u32 lastCluster, u32* directMoved);
    int IndirectStep(u32 lastCluster, u32* indirectMoved);
    int IndirectBatch(INDIRECT_MOVES* moves, u32 k);
    int WriteBatch(int (MOVER::*pass)());
    // The data of s now lives at t: the chain through s goes through t.
    void Relink(u32 s, u32 t);
    // Every cluster of the moved set gives up its FAT and map entries.
    void ClearMovedSet();
    int WriteFatIfSafe(int onlyFrees = 0);
    int FlushDirsIfSafe();
    int BeginStep();
    int EndStep();
    int ProgressStep(u32 n);
    void ReleaseTemporaries(INDIRECT_MOVES* moves, u32 k);
    int PatchDirSector(u8* sector, u32 bytes, u32* left, bool* changed);
    int PatchCluster(u32 cluster, u32 left, u8* room, u32 bytes);
    u32 FreeOutsideDestinations(u32 from);

    FAT_VOLUME* volume = nullptr;
    STATE_MAP* moved = nullptr;
    MOVER* mover = nullptr;
    int dirFixNeeded = 0;
    PROGRESS* progress = nullptr;
    MOVE_MAP* moveMap = nullptr;
    u32 longestKeptCycle = 0;
    u32 longestChain = 0;
    u32 lowestDest = 0xFFFFFFFFu;
    u32 highestDest = 0;
    s32 brokenCycles = 0;
    u32 brokenTemps[EXECUTOR_BROKEN_CYCLE_SLOTS] = {};
    u32 brokenDests[EXECUTOR_BROKEN_CYCLE_SLOTS] = {};

    int safe_ = 1;
    // The last chain head Relink moved: its entry still names the cluster
    // after it until the moved set is cleared, beside the head's new place.
    u32 lastHead_ = 0;
    u32 total_ = 0;
    u32 remaining_ = 0;
    u32 progressDone_ = 0;
};
