// Helpers the batch record files share.
#pragma once

#include "core/kxpartedit.h"
#include "engine/batch_ops.h"

// Recomputes a label's length from its text (cut to BATCH_LABEL_MAX) and stores it.
u32 BatchLabelLength(vollabel__tag* label);
// A drive-letter field; a value that is no letter and not "*" refuses the line.
void BatchAppendLetter(KXBatchLine& line, const char* key, char letter);
// The three label fields: type, size and the text by its length.
void BatchAppendLabel(KXBatchLine& line, const char* typeKey, const char* sizeKey, const char* textKey,
                      const vollabel__tag& label);
const char* BatchScanLabel(const char* typeKey, const char* sizeKey, const char* textKey, const char* cursor,
                           const char* line, vollabel__tag* out);

// Takes the partition's drive letter away: its DOS device is removed while
// the volume is locked; the record then has no letter. 0 or the failing
// step's code (the record keeps its letter).
KXRESULT BatchRemoveLetter(partition_info_tag* live);

// The last step of an operation with a progress scope: *changed set when the
// operation changes the disks, then the scope's Done (0, or 7 when the user
// asked to cancel).
class PROGRESS;
KXRESULT BatchFinish(PROGRESS& scope, int* changed, bool changes);

// The preferences the operations go by: the bridge's, else the engine's.
// The executor reads the batch file's PREFERENCES line into the same
// record, so that at boot the run goes by what was chosen when the batch
// was written.
class PREFERENCES;
PREFERENCES* BatchPreferences();

inline constexpr u32 BATCH_ALL_CLASSES = BATCH_CLASS_PRIMARY | BATCH_CLASS_EXTENDED | BATCH_CLASS_LOGICAL;
inline constexpr u32 BATCH_NOT_EXTENDED = BATCH_CLASS_PRIMARY | BATCH_CLASS_LOGICAL;
