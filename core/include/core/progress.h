// Nested progress scopes. The first scope made stands for the whole
// operation; each later one is a child of the newest and reports its 0..100
// into its parent's range. Everything lands in one shared record sent to `ui`;
// a non-zero answer (7: the user cancelled) comes back from the reporting call.
#pragma once

#include "core/progress_info.h"

inline constexpr u32 PROGRESS_CANCEL_ALLOWED = 3;
inline constexpr u32 PROGRESS_CANCEL_FORBIDDEN = 2;

class PROGRESS {
public:
    explicit PROGRESS(u32 cancelState);
    ~PROGRESS();
    PROGRESS(const PROGRESS&) = delete;
    PROGRESS& operator=(const PROGRESS&) = delete;

    void SetText(u32 textId);
    // start <= end <= 100.
    void SetRange(u32 start, u32 end);
    // done out of total; with total 0, done is already a percentage.
    int Update(u32 done, u32 total);
    int Done();
    int EnableCancel();
    int DisableCancel();

    int GetLevel() const { return level_; }
    // The newest scope (the one work reports into now), or null.
    static PROGRESS* Current() { return newest_; }
    u32 GetRangeStart() const { return rangeStart_; }
    u32 GetRangeEnd() const { return rangeEnd_; }

    static const progress_info_tag& Record() { return record_; }
    static u32 StatCancel() { return ulStatCancel; }

private:
    void ResetCancel();
    int Flush();
    void UpdateBar(int level, u32 percent);
    void ClearLevel();
    int Send();

    PROGRESS* parent_;
    u32 last_ = 101;
    u32 rangeStart_ = 0;
    u32 rangeEnd_ = 100;
    u32 text_ = 0;
    int level_ = 0;
    u32 cancelState_;

    static PROGRESS* newest_;
    static progress_info_tag record_;
    static int levels_;
    static bool changed_;
    static u32 ulStatCancel;
};
