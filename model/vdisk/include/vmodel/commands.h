// One command object per user operation. A dialog makes the command for the
// selected partition, reads its values, writes the user's choices and
// applies it; applying validates and runs Execute, which edits the model
// and queues one batch operation. Nothing touches a disk before the commit.
#pragma once

#include <string>

#include "core/uibridge.h"
#include "engine/enapi.h"
#include "vmodel/vcodes.h"

class VDrive;
class VEngine;
class VLimits;
class VPartition;

// The main window's model and selection (indexes into the drive list and
// the drive's partition list).
extern VEngine* gVEngine;
extern int gCurDisk;
extern int gCurPartition;

// Kinds of command.
inline constexpr int CI_KIND_RESIZE = 1;
inline constexpr int CI_KIND_CHECK = 3;
inline constexpr int CI_KIND_INFO = 4;
inline constexpr int CI_KIND_COPY = 5;
inline constexpr int CI_KIND_CREATE = 6;
inline constexpr int CI_KIND_FORMAT = 7;
inline constexpr int CI_KIND_DELETE = 8;
inline constexpr int CI_KIND_LABEL = 9;
inline constexpr int CI_KIND_SET_ACTIVE = 11;
inline constexpr int CI_KIND_HIDE = 12;
inline constexpr int CI_KIND_UNHIDE = 13;
inline constexpr int CI_KIND_CONVERT = 14;
inline constexpr int CI_KIND_RETEST = 15;
inline constexpr int CI_KIND_CLUSTER_ANALYSIS = 18;
inline constexpr int CI_KIND_LETTER = 19;
inline constexpr int CI_KIND_BATCH = 26;
inline constexpr int CI_NO_TARGET = 200;

double SectorsToMB(u32 sectors);
double RoundMB(double value);
// The fewest sectors shown as this megabyte value: a typed size names every
// size shown as it, and the cylinder rounding goes up from the smallest.
u32 LeastSectorsShownAs(double mb);
// The most sectors shown as this value: a typed free space is rounded down
// to a cylinder, so it goes down from the largest amount shown as it.
u32 MostSectorsShownAs(double mb);
void ComputePercentages(u32 a, u32 b, u32 c, int* pa, int* pb, int* pc);
// From size toward bound in steps of unit until the MB value changes (a
// step past the bound lands on it).
u32 StepToNextMB(u32 size, u32 bound, u32 unit, bool up);

class CIBASE {
public:
    // The partition selected in the main window.
    explicit CIBASE(int kind);
    // A given partition, for callers without the main window's selection.
    CIBASE(int kind, VPartition* partition);
    virtual ~CIBASE();
    CIBASE(const CIBASE&) = delete;
    CIBASE& operator=(const CIBASE&) = delete;
    virtual KXRESULT Execute() { return 0; }

    VPartition* SelectCurrentPartition();
    static VPartition* FindPartition(int disk, int index);
    VPartition* GetPartition() const { return partition; }
    int Kind() const { return kind; }
    int NoSelection() const { return noSelection; }

    int kind;
    int noSelection = 0;
    VPartition* partition = nullptr;

protected:
    // The selected partition when fromSelection is set, else p.
    CIBASE(int kind, VPartition* p, bool fromSelection);
    // InitProgress of ui with this command, then 0 whatever it answered;
    // without a bridge Execute runs directly and its code is returned.
    KXRESULT ThroughProgress();
    // The selection's partition index becomes this command's partition.
    void SelectOwnPartition();
};

// A command of one kind for the selected or a given partition.
template <int K>
class CI_OF_KIND : public CIBASE {
public:
    CI_OF_KIND() : CIBASE(K) {}
    explicit CI_OF_KIND(VPartition* p) : CIBASE(K, p) {}
};

class CI_BATCH : public CIBASE {
public:
    CI_BATCH() : CIBASE(CI_KIND_BATCH, nullptr) {}
    KXRESULT Execute() override;
    KXRESULT Apply() { return ThroughProgress(); }
};

class CI_CHECK : public CI_OF_KIND<CI_KIND_CHECK> {
public:
    using CI_OF_KIND::CI_OF_KIND;
    KXRESULT Execute() override;
    KXRESULT Apply() { return ThroughProgress(); }
};

class CI_LABEL : public CIBASE {
public:
    CI_LABEL() : CI_LABEL(CI_KIND_LABEL, nullptr, true) {}
    explicit CI_LABEL(VPartition* p) : CI_LABEL(CI_KIND_LABEL, p, false) {}
    KXRESULT Execute() override;
    // ValidateLabel, then Execute.
    KXRESULT ApplyLabel(u8 fsType);
    KXRESULT Commit();
    const std::string& GetLabel() const { return currentLabel; }
    KXRESULT SetNewLabel(const std::string& text, u8 fsType);
    KXRESULT ValidateLabel(u8 fsType);
    int SizeFitsType(u8 code);

    std::string currentLabel;
    std::string newLabel;

protected:
    CI_LABEL(int kind, VPartition* p, bool fromSelection);
};

class CI_CREATE : public CI_LABEL {
public:
    CI_CREATE() : CI_CREATE(nullptr, true) {}
    explicit CI_CREATE(VPartition* freeRegion) : CI_CREATE(freeRegion, false) {}
    ~CI_CREATE() override;
    KXRESULT Execute() override;
    KXRESULT Apply() { return Commit(); }
    int CanCreateType(u8 code);
    int CanBePrimary() const;
    int CanBeLogical() const;
    void SetPartitionClass(u32 cls);
    void SetFSType(u8 code);
    u8 GetFSType() const;
    void SetSizeMB(double mb, int anchored = 1);
    void StepSizeDown();
    void StepSizeUp();
    void PlaceAtEnd();
    void PlaceAtStart();
    void SetDriveLetter(int index);
    u32 GetMessageId() const { return messageId; }
    void Refresh(int withLetters);
    VLimits* Limits() const { return limits; }

    VLimits* limits = nullptr;
    double minMB = 0, maxMB = 0, sizeMB = 0;
    u32 minSectors = 0, maxSectors = 0, sizeSectors = 0;
    u32 messageId = 0;
    u32 partitionClass = 1;
    int letterIndex = -1;
    int placedAtEnd = 0;
    u8 availableLetters[26] = {};
    int logicalImpossible = 0;

private:
    CI_CREATE(VPartition* freeRegion, bool fromSelection);
    void Step(bool up);
};

// The confirmation label of delete and format.
std::string ConfirmationLabelFor(VPartition* p);

// What the user must type to confirm a delete or a format.
class CI_CONFIRMATION {
public:
    void LoadFor(VPartition* p);
    void SetTypedLabel(const std::string& typed) { typedLabel = typed; }
    // 968 unless the typed label is the confirmation label, case ignored.
    KXRESULT CheckLabel() const;
    const std::string& GetPartitionName() const { return displayName; }

    std::string confirmationLabel;
    std::string typedLabel;
    std::string displayName;
};

class CI_FORMAT : public CI_LABEL, public CI_CONFIRMATION {
public:
    CI_FORMAT() : CI_FORMAT(nullptr, true) {}
    explicit CI_FORMAT(VPartition* p) : CI_FORMAT(p, false) {}
    KXRESULT Execute() override;
    KXRESULT Apply(u8 target);
    void LoadLabel() { LoadFor(partition); }
    u8 target = 0;

private:
    CI_FORMAT(VPartition* p, bool fromSelection);
};

class CI_DELETE : public CIBASE, public CI_CONFIRMATION {
public:
    CI_DELETE() : CI_DELETE(nullptr, true) {}
    explicit CI_DELETE(VPartition* p) : CI_DELETE(p, false) {}
    KXRESULT Execute() override;
    KXRESULT Apply();
    void LoadLabel() { LoadFor(partition); }

private:
    CI_DELETE(VPartition* p, bool fromSelection);
};

class CI_COPY : public CIBASE {
public:
    CI_COPY() : CI_COPY(nullptr, true) {}
    explicit CI_COPY(VPartition* p) : CI_COPY(p, false) {}
    KXRESULT Execute() override;
    KXRESULT Apply();
    int GetTargetDrive() const { return targetDrive; }
    void SetTargetDrive(int drive);
    int GetTargetIndex() const { return targetIndex; }
    void SetTargetIndex(int index) { targetIndex = index; }
    int FindTargetForward(int drive, int start) const;
    int FindTargetBackward(int drive, int start) const;
    std::string GetSourceName() const;

    VPartition* target = nullptr;
    int targetDrive = 0;
    int targetIndex = CI_NO_TARGET;

private:
    CI_COPY(VPartition* p, bool fromSelection);
    // With a free region selected the chosen region is the source.
    bool RolesSwapped() const;
    VPartition* Source(int drive, int index) const;
    // Whether region index i of the drive can take part in the copy.
    bool Fits(VDrive* d, int i) const;
};

class CI_CHGDRVLET : public CIBASE {
public:
    CI_CHGDRVLET() : CI_CHGDRVLET(nullptr, true) {}
    explicit CI_CHGDRVLET(VPartition* p) : CI_CHGDRVLET(p, false) {}
    ~CI_CHGDRVLET() override;
    KXRESULT Execute() override;
    KXRESULT Apply();
    void SetLetter(int index);

    VLimits* limits = nullptr;
    u8 availableLetters[26] = {};
    int chosenIndex = -1;
    int initialIndex = -1;

private:
    CI_CHGDRVLET(VPartition* p, bool fromSelection);
};

class CI_CONVERT : public CIBASE {
public:
    explicit CI_CONVERT(u8 target) : CIBASE(CI_KIND_CONVERT), target(target) {}
    CI_CONVERT(VPartition* p, u8 target) : CIBASE(CI_KIND_CONVERT, p), target(target) {}
    KXRESULT Execute() override;
    KXRESULT Apply() { return ThroughProgress(); }
    u8 target;
};

class CI_RETEST : public CI_OF_KIND<CI_KIND_RETEST> {
public:
    using CI_OF_KIND::CI_OF_KIND;
    KXRESULT Execute() override;
    KXRESULT Apply() { return ThroughProgress(); }
};

class CI_HIDE : public CI_OF_KIND<CI_KIND_HIDE> {
public:
    using CI_OF_KIND::CI_OF_KIND;
    KXRESULT Execute() override;
    KXRESULT Apply() { return Execute(); }
};

class CI_UNHIDE : public CI_OF_KIND<CI_KIND_UNHIDE> {
public:
    using CI_OF_KIND::CI_OF_KIND;
    KXRESULT Execute() override;
    KXRESULT Apply() { return Execute(); }
};

class CI_SET_ACTIVE : public CI_OF_KIND<CI_KIND_SET_ACTIVE> {
public:
    using CI_OF_KIND::CI_OF_KIND;
    KXRESULT Execute() override;
    KXRESULT Apply() { return Execute(); }
    // The first active primary of the drive, or null.
    VPartition* GetActive(int drive) const;
    char GetActiveCategory() const;
};

class CI_RESIZE : public CIBASE {
public:
    explicit CI_RESIZE(int kind = CI_KIND_RESIZE) : CI_RESIZE(kind, nullptr, true) {}
    CI_RESIZE(int kind, VPartition* p) : CI_RESIZE(kind, p, false) {}
    ~CI_RESIZE() override;
    KXRESULT Execute() override;
    KXRESULT Apply();

    double GetSizeMB() const { return sizeMB; }
    double GetMinSizeMB() const { return minMB; }
    double GetMaxSizeMB() const { return maxMB; }
    double GetOriginalSizeMB() const { return initialMB; }
    double GetFreeAfterMB() const { return freeAfterMB; }
    double GetFreeBeforeMB() const { return freeBeforeMB; }
    u32 GetFreeBeforeSectors() const { return freeBefore; }
    void GetSizes(u32* now, u32* minimum, u32* maximum) const;
    u32 GetMoveRange() const;
    u32 GetClusterSize() const { return clusterBytes; }
    u32 GetAllowedClusterSizes() const;
    char GetFSCategory() const { return category; }
    u8 GetFSType() const;
    u32 GetMessageId() const { return messageId; }
    void SetSizeSectors(u32 sectors);
    void SetSizeMB(double mb);
    void SetFreeAfterMB(double mb);
    void SetFreeBeforeMB(double mb);
    void MoveFreeBeforeMB(double mb);
    void SetClusterSize(u32 bytes);
    void StepSizeDown() { StepSize(false); }
    void StepSizeUp() { StepSize(true); }
    void StepFreeBeforeDown() { StepFree(true, false); }
    void StepFreeBeforeUp() { StepFree(true, true); }
    void StepFreeAfterDown() { StepFree(false, false); }
    void StepFreeAfterUp() { StepFree(false, true); }
    void GetClusterStats(u32 bytes, u32* a, u32* b, u32* smallest, u32* largest) const;
    int ClusterSizeChanged() const;
    VLimits* Limits() const { return limits; }

    VLimits* limits = nullptr;
    double minMB = 0, maxMB = 0, sizeMB = 0, initialMB = 0, freeAfterMB = 0, freeBeforeMB = 0, initialFreeBeforeMB = 0;
    u32 minSectors = 0, maxSectors = 0, sizeSectors = 0, initialSectors = 0, freeAfter = 0, freeBefore = 0;
    char category = 0;
    u32 initialClusterBytes = 0, clusterBytes = 0;
    u32 messageId = 0;

protected:
    CI_RESIZE(int kind, VPartition* p, bool fromSelection);
    void Refresh();
    void StepSize(bool up);
    void StepFree(bool before, bool up);
};

class CI_RESIZE_ROOT : public CIBASE {
public:
    CI_RESIZE_ROOT() : CI_RESIZE_ROOT(nullptr, true) {}
    explicit CI_RESIZE_ROOT(VPartition* p) : CI_RESIZE_ROOT(p, false) {}
    ~CI_RESIZE_ROOT() override;
    KXRESULT Execute() override;
    KXRESULT Apply();
    u32 GetRootEntries() const;
    void SetRootEntries(u32 n);
    u32 GetRootEntryStep() const;
    u32 GetMaxRootEntries() const;
    u32 GetMinRootEntries() const;
    u32 GetCurrentValue() const;

    VLimits* limits = nullptr;
    u32 initialRootEntries = 0;

private:
    CI_RESIZE_ROOT(VPartition* p, bool fromSelection);
};

class CI_INFO : public CIBASE {
public:
    CI_INFO() : CI_INFO(nullptr, true) {}
    explicit CI_INFO(VPartition* p) : CI_INFO(p, false) {}
    KXRESULT Execute() override;
    KXRESULT Run() { return Execute(); }

    int infoValid = 0;
    int usageValid = 0;
    fs_info_tag info{};
    check_info_tag check{};
    u32 serial = 0;
    std::string typeText;
    u8 fsType = 0;
    u64 bytes[4] = {};
    double mb[4] = {};
    int percent[3] = {};
    u32 clusterValue = 0;
    u64 usageBytes[3] = {};
    double usageMB[3] = {};
    int usagePercent[2] = {};

private:
    CI_INFO(VPartition* p, bool fromSelection);
    void ComputeUsage();
};
