/*
 * Turns the progress of nested steps into one shared record for the user interface. Each PROGRESS
 * links to the one that was newest when it was made, so scopes must end in reverse order. Update
 * scales a value into the scope's range, draws its bar and hands the percentage to the parent, up
 * to the root, which sets the overall figure. A nonzero answer from the bridge travels back as the
 * return value and means stop.
 */
#include "core/progress.h"

#include <cstring>

#include "core/uibridge.h"

PROGRESS* PROGRESS::newest_ = nullptr;
progress_info_tag PROGRESS::record_{};
// Counts the scopes that hold a level. It can exceed TOP_LEVEL, since deeper scopes share the last
// bar.
int PROGRESS::levels_ = 0;
bool PROGRESS::changed_ = false;
u32 PROGRESS::ulStatCancel = PROGRESS_CANCEL_ALLOWED;

namespace {
constexpr int TOP_LEVEL = 3;
}

PROGRESS::PROGRESS(u32 cancelState) : parent_(newest_), cancelState_(cancelState) {
    newest_ = this;
    ResetCancel();
    if (!parent_) {
        std::memset(&record_, 0, sizeof record_);
        levels_ = 0;
        Update(0, 0);
    }
}

PROGRESS::~PROGRESS() {
    if (parent_) parent_->ResetCancel();
    newest_ = parent_;
    if (level_) ClearLevel();
}

void PROGRESS::ClearLevel() {
    record_.levelPercent[level_ - 1] = 0;
    record_.levelText[level_ - 1] = 0;
    changed_ = true;
    --levels_;
    level_ = 0;
}

void PROGRESS::SetText(u32 textId) {
    if (!parent_) return;
    u32 old = text_;
    text_ = textId;
    if (textId != 0 && old == 0) {
        ++levels_;
        level_ = levels_ > TOP_LEVEL ? TOP_LEVEL : levels_;
    }
}

void PROGRESS::SetRange(u32 start, u32 end) {
    rangeStart_ = start;
    rangeEnd_ = end;
}

int PROGRESS::Update(u32 done, u32 total) {
    // With a total of 0, done already is a percentage. For example, 50 of 200 gives 25, and a
    // range of 30 to 60 turns that into 25 * 30 / 100 + 30 = 37.
    u64 v = total ? u64{done} * 100 / total : done;
    u64 p = v * (rangeEnd_ - rangeStart_) / 100 + rangeStart_;
    if (p > 100) p = 100;
    // Equal or falling values are dropped. last_ exceeds 100 only before the first report, which
    // lets an initial 0 through.
    if (p > last_ || last_ > 100) {
        if (!parent_ && p == 100) {
            std::memset(record_.levelPercent, 0, sizeof record_.levelPercent);
            std::memset(record_.levelText, 0, sizeof record_.levelText);
        }
        last_ = static_cast<u32>(p);
        UpdateBar(level_, last_);
        if (parent_) {
            if (int r = parent_->Update(last_, 0)) return r;
        }
        // If the parent moved, it has already sent the record and cleared changed_, so nothing
        // goes out twice. Otherwise this sends the new bar.
        return Flush();
    }
    if (!parent_ && p == 100 && ui) return Send();
    return 0;
}

void PROGRESS::UpdateBar(int level, u32 percent) {
    if (level < 0 || level > 4) return;
    if (level == 0) {
        if (!parent_) record_.overall = static_cast<u8>(percent);
    } else {
        record_.levelPercent[level - 1] = static_cast<u8>(percent);
        record_.levelText[level - 1] = text_;
    }
    changed_ = true;
}

int PROGRESS::Send() {
    return ui->Progress(&record_, ulStatCancel);
}

int PROGRESS::Flush() {
    if (!changed_ || !ui) return 0;
    changed_ = false;
    return Send();
}

// One forbidding scope anywhere up the chain is enough to forbid cancelling.
void PROGRESS::ResetCancel() {
    for (const PROGRESS* s = this; s; s = s->parent_) {
        if (s->cancelState_ == PROGRESS_CANCEL_FORBIDDEN) {
            ulStatCancel = PROGRESS_CANCEL_FORBIDDEN;
            return;
        }
    }
    ulStatCancel = PROGRESS_CANCEL_ALLOWED;
}

int PROGRESS::EnableCancel() {
    cancelState_ = PROGRESS_CANCEL_ALLOWED;
    ResetCancel();
    return ui ? Send() : 0;
}

int PROGRESS::DisableCancel() {
    cancelState_ = PROGRESS_CANCEL_FORBIDDEN;
    ResetCancel();
    return ui ? Send() : 0;
}

int PROGRESS::Done() {
    // The full range makes the 100 below arrive as 100 whatever range was set before.
    rangeStart_ = 0;
    rangeEnd_ = 100;
    if (int r = Update(100, 0)) return r;
    if (level_) ClearLevel();
    return 0;
}
