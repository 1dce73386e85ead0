// The passes of a check or a resize as nested progress scopes: pass p fills
// its parent from table[p - 1] to table[p], under its own text.
#include <new>

#include "core/progress.h"
#include "ext2_glue.h"

const u32 ext2_check_progress_table[6] = {0, 70, 90, 92, 95, 100};
const u32 ext2_grow_progress_table[6] = {0, 0, 50, 75, 100, 100};
const u32 ext2_shrink_progress_table[6] = {0, 40, 55, 85, 85, 100};

e2_progress_struct ext2_resize_progress{};

namespace {

void ClosePass(e2_progress_struct* ps, u32 parentAt) {
    ps->pass->Done();
    delete ps->pass;
    ps->pass = nullptr;
    ps->parent->Update(parentAt, 0);
}

}  // namespace

int e2_update_progress(e2_progress_struct* ps, int pass, unsigned long current, unsigned long maximum) {
    if (!ps || !ps->parent || !ps->table || pass < 0 || pass > 5) return 0;
    if (pass == 0) {
        if (ps->pass) ClosePass(ps, ps->table[0]);
        return 0;
    }
    if ((current != 0 && ps->pass) || current >= maximum) {
        if (!ps->pass) return 0;
        if (current > maximum) current = maximum;
        // A pass with nothing to do is done at once.
        const u32 percent = maximum == 0 ? 100 : static_cast<u32>(u64{current} * 100 / maximum);
        const int answer = ps->pass->Update(percent, 0);
        if (current == maximum) ClosePass(ps, ps->table[pass]);
        return answer == KX_ERR_CANCELLED ? 1 : 0;
    }
    if (ps->pass) ClosePass(ps, ps->table[pass - 1]);
    ps->parent->Update(ps->table[pass - 1], 0);
    ps->parent->SetRange(ps->table[pass - 1], ps->table[pass]);
    ps->pass = new (std::nothrow) PROGRESS(PROGRESS_CANCEL_ALLOWED);
    if (ps->pass && ps->baseText) ps->pass->SetText(ps->baseText + static_cast<u32>(pass) - 1);
    return 0;
}

void e2_end_progress(e2_progress_struct* ps) {
    if (!ps || !ps->pass) return;
    delete ps->pass;
    ps->pass = nullptr;
}
