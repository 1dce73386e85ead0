// What the batch tests share: a line sink in memory, and identities.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kxfile.h"
#include "core/kxpartedit.h"
#include "engine/batch_file.h"

namespace batchtest {

// Collects what is written; after failAfter bytes every write fails.
class MemFile : public KXBatchFile {
public:
    std::string text;
    std::size_t failAfter = std::string::npos;
    KXRESULT Write(const char* p, u32 n) override {
        if (text.size() + n > failAfter) return KX_ERR_BATCH_WRITE;
        text.append(p, n);
        return KX_OK;
    }
};

inline UNIQUE_PARTITION_ID Id(u16 disk, u32 cls, u32 start, u32 count, u8 type, u8 kind, char letter,
                              const char* label) {
    UNIQUE_PARTITION_ID id{};
    id.diskNumber = disk;
    id.partClass = cls;
    id.startSector = start;
    id.endSector = start + count;
    id.partType = type;
    id.fsKind = kind;
    id.driveLetter = letter;
    id.label = kxBatchLabel(label);
    return id;
}

struct Entry {
    u32 start, count;
    u8 type, kind;
};

// A disk chain holding the entries, in start order like the library's.
struct LiveDisk {
    explicit LiveDisk(const std::vector<Entry>& entries, u16 number = 0) : parts(entries.size()) {
        disk.diskNumber = number;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            parts[k].startSector = entries[k].start;
            parts[k].sectorCount = entries[k].count;
            parts[k].type = entries[k].type;
            parts[k].fsKind = entries[k].kind;
            parts[k].disk = &disk;
            parts[k].next = k + 1 < entries.size() ? &parts[k + 1] : nullptr;
        }
        disk.firstPi = parts.empty() ? nullptr : parts.data();
    }
    LiveDisk(const LiveDisk&) = delete;
    LiveDisk& operator=(const LiveDisk&) = delete;
    disk_info_tag disk{};
    std::vector<partition_info_tag> parts;
};

// The line an operation writes.
inline std::string LineOf(KXBatchOperation& op) {
    MemFile f;
    EXPECT_EQ(op.WriteOp(&f, 1), KX_OK);
    return f.text;
}

// A written line without its CR LF, as the reader hands it out.
inline std::string Bare(const std::string& line) {
    return line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 ? line.substr(0, line.size() - 2) : line;
}

}  // namespace batchtest
