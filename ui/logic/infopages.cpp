/*
 * Turns the record of an information command into label texts, keyed by label name, and into the
 * figures of the waste bar. A page function returns at once unless the record is valid and, for a
 * file-system page, of its own kind, so a caller can run them one after another on the same map
 * and just the fitting labels appear. Numbers are grouped with the separator of the VL_GUI's
 * locale, and sentences are string-table texts whose places are filled in. Figures that need the
 * analysis show "--" until usageValid is set; the rest are written before that test.
 */
#include "uilogic/infopages.h"

#include "model/textformat.h"
#include "uilogic/banner.h"
#include "uilogic/vl_gui.h"
#include "uitext/strings.h"
#include "vmodel/commands.h"

namespace {

// Ids in the string table. The analysis sentences are not named here: the pages use their numbers,
// where the sentence shown before the analysis is the id above the analysed one, such as 442
// beside 441.
constexpr int kNone = 539, kLastCHS = 556, kFirstCHS = 557, kBytes = 559, kGeometry = 564, kTotalMB = 575,
              kFatSectors = 566, kUnlimited = 553, kRootEntries = 565, kNoData = 538, kActive = 427,
              kRecordBytes = 562, kRecordK = 568, kClusterBytes = 563, kClusterK = 569, kHotfixes = 571,
              kDirBlocks = 572, kSectorBytes = 573;

constexpr const char* kNotAnalysed = "--";

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined. A
// low half of 0x10 with a high half of 1 gives 4294967312.
u64 Wide(u32 low, u32 high) { return u64{high} << 32 | low; }

// A string-table text whose every %s gets one of the given texts.
std::string Format(int id, std::initializer_list<std::string> texts) {
    // The arguments are pointers into the caller's strings, which live until the whole call has
    // ended, so they outlast the formatting. A fifth text would be dropped silently; the pages
    // pass three at most.
    TextArg args[4] = {"", "", "", ""};
    std::size_t n = 0;
    for (const std::string& t : texts)
        if (n < 4) args[n++] = TextArg(t.c_str());
    return kxFormatText(GetStringText(id), args, n);
}

// Carries the separator so that a page names it once. 32-bit counts widen to u64 without loss.
struct Grouper {
    char thousands;
    std::string operator()(u64 v) const { return GroupedNumber(v, thousands); }
};

Grouper GroupOf(const VL_GUI& gui) { return {gui.Locale().thousands}; }

// The analysis pairs of a page: value label and text label, with the
// string shown before the analysis.
struct AnalysisRow {
    const char* value;
    const char* text;  // null: a fixed caption
    // A string id, read just when text is not null; rows with a fixed caption hold 0 here.
    int twin;
};

// Puts "--" in the value labels and in the sentences beside them. Three dashes are passed
// whichever sentence it is, so one with fewer places, such as the two of 442, needs no case of its
// own.
void NotAnalysed(const AnalysisRow* rows, std::size_t n, LabelTexts& out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[rows[i].value] = kNotAnalysed;
        if (rows[i].text) out[rows[i].text] = Format(rows[i].twin, {kNotAnalysed, kNotAnalysed, kNotAnalysed});
    }
}

}  // namespace

std::string SerialNumberText(u32 serial) {
    if (serial == 0) return GetString(kNone);
    // The high half comes first and both are padded to four digits, so 0x00010002 reads
    // "0001:0002".
    return kxFormatText("%04X:%04X", {serial >> 16, serial & 0xFFFFu});
}

std::string ClusterValueText(u32 value) {
    // The value carries no unit, so 512 is reserved for bytes and a cluster of 512 K could not be
    // expressed.
    if (value == 512) return kxFormatText(GetStringText(kBytes), {512});
    return kxFormatText("%d K", {value});
}

std::string HpfsStatusText(u32 flags) {
    const std::string words[] = {GetString(kActive), "Dirty", "Corrupt", "HotFixes", "Not active"};
    std::string text;
    // Bit number and word index are the same, so the order of words is fixed by the flags. 0x16
    // has bits 1, 2 and 4 and gives "Dirty,Corrupt,Not active"; bits from 5 up are ignored, so
    // 0x20 gives an empty text.
    for (int bit = 0; bit < 5; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (!text.empty()) text += ",";
        text += words[bit];
    }
    return text;
}

std::string NtfsClusterSizeText(u32 sectorsPerCluster, char thousands) {
    const Grouper g{thousands};
    // Sectors count as 512 bytes here, whatever the volume reports, and are widened before the
    // product can overflow. One sector stays in bytes; 8 make 4096, shown as 4 K. The division
    // drops a remainder.
    const u64 bytes = u64{sectorsPerCluster} * 512;
    if (bytes < 1024) return Format(kClusterBytes, {g(bytes), g(sectorsPerCluster)});
    return Format(kClusterK, {g(bytes / 1024), g(sectorsPerCluster)});
}

std::string NtfsRecordSizeText(u32 bytes, char thousands) {
    const Grouper g{thousands};
    if (bytes < 1024) return Format(kRecordBytes, {g(bytes)});
    return Format(kRecordK, {g(bytes / 1024)});
}

// Adds to out without clearing it: a label of another page stays, one of the same name is
// overwritten.
void PartitionInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid) return;
    const Grouper g = GroupOf(gui);
    const fs_info_head_tag& h = c.info.head;
    out["lblPartTypeVal"] = c.typeText;
    out["lblSerialNumVal"] = SerialNumberText(c.serial);
    out["lblFPSVal"] = g(h.firstSector);
    out["lblFPSCHSVal"] = Format(kFirstCHS, {g(h.startCylinder), g(h.startHead), g(h.startSector)});
    out["lblLPSVal"] = g(h.lastSector);
    out["lblLPSCHSVal"] = Format(kLastCHS, {g(h.endCylinder), g(h.endHead), g(h.endSector)});
    out["lblTPSVal"] = g(h.sectors);
    // The megabytes come from the sector count, not from the record: 32130 sectors are 15.69 MB,
    // shown with one decimal as 15.7 in the locale's form.
    out["lblTPSMBVal"] = Format(kTotalMB, {gui.GetSizeString(SectorsToMB(h.sectors), true)});
    out["lblPhyGeometryCHSVal"] =
        Format(kGeometry, {g(h.diskCylinders), g(h.diskHeads), g(h.diskSectorsPerTrack)});
}

void DiskUsageTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid) return;
    const Grouper g = GroupOf(gui);
    // The order is that of the indexes in bytes, mb and percent. Label names are put together from
    // these words, so a search for "lblUsageUsedVal" finds nothing here.
    const char* rows[] = {"Used", "Free", "Bad", "Total"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = std::string("lblUsage") + rows[i];
        out[name + "Val"] = g(c.bytes[i]);
        out[name + "ValMB"] = gui.GetSizeString(c.mb[i], true);
        // The total has no percentage, and the text comes without a percent sign.
        if (i < 3) out[name + "PercVal"] = std::to_string(c.percent[i]);
    }
}

void ClusterWasteTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid) return;
    // The cluster size is known without the analysis, so it is written outside the usageValid
    // choice.
    out["lblCurClustSizeVal"] = ClusterValueText(c.clusterValue);
    const char* rows[] = {"Data", "Waste", "Total"};
    const Grouper g = GroupOf(gui);
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string("lblClust") + rows[i];
        out[name + "Val"] = c.usageValid ? g(c.usageBytes[i]) : kNotAnalysed;
        out[name + "ValMB"] = c.usageValid ? gui.GetSizeString(c.usageMB[i], true) : kNotAnalysed;
    }
}

WasteBar ClusterWasteBar(const CI_INFO& c, int barWidth) {
    WasteBar bar;
    if (!c.usageValid) return bar;
    // Tested before the percentages, which mean nothing when the total is 0: the message then
    // takes the full width.
    if (c.usageBytes[2] == 0) {
        bar.wasteText = GetString(kNoData);
        bar.wasteWidth = barWidth;
        bar.wasteWhite = true;
        return bar;
    }
    // The percentages have waste at 0 and data at 1, the reverse of usageBytes, where data is at 0
    // and waste at 1.
    const int waste = c.usagePercent[0], data = c.usagePercent[1];
    // A part of 5 percent or less goes without text but keeps its width: 5 percent of 300 pixels
    // is an unlabelled strip of 15.
    if (data > 5) bar.dataText = std::to_string(data) + " %";
    if (waste > 5) bar.wasteText = std::to_string(waste) + " %";
    // Multiplied before dividing, since waste / 100 would be 0 for anything below 100. The
    // fraction is cut: 6 percent of 301 gives 18.
    bar.wasteWidth = waste * barWidth / 100;
    bar.dataBlue = true;
    return bar;
}

void FatInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid || c.info.kind != INFO_FAT) return;
    const Grouper g = GroupOf(gui);
    const fat_info_tag& f = c.info.fat;
    out["lblFATSPFValStr"] = Format(kFatSectors, {g(f.sectorsPerFat), g(f.numberOfFats)});
    // Type 13 has no fixed number of root entries, so one word replaces both counts.
    out["lblFATRDCValStr"] =
        c.fsType == 13 ? GetString(kUnlimited) : Format(kRootEntries, {g(f.rootEntries), g(f.rootDirSectors)});
    out["lblFATFFSVal"] = g(f.reservedSectors);
    out["lblFATFDSVal"] = g(f.firstDataSector);
    static const AnalysisRow rows[] = {{"lblFATBIFVal", "lblFATBIFValStr", 442},
                                       {"lblFATBIDVal", "lblFATBIDValStr", 438},
                                       {"lblFATBIOEAVal", "lblFATBIOEAValStr", 434},
                                       {"lblFATBIVFATVal", "lblFATBIVFATValStr", 436}};
    if (!c.usageValid) {
        NotAnalysed(rows, 4, out);
        return;
    }
    const fat_chkdsk_tag& k = c.check.fat;
    // Bytes in files and directories come as two 32-bit halves, unlike the attribute and long-name
    // bytes below.
    out["lblFATBIFVal"] = g(Wide(k.fileBytes, k.fileBytesHigh));
    out["lblFATBIFValStr"] = Format(441, {g(k.files), g(k.hiddenFiles)});
    out["lblFATBIDVal"] = g(Wide(k.dirBytes, k.dirBytesHigh));
    out["lblFATBIDValStr"] = Format(437, {g(k.dirs), g(k.hiddenDirs)});
    out["lblFATBIOEAVal"] = g(k.eaFileSize);
    out["lblFATBIOEAValStr"] = Format(433, {g(k.filesWithEA), g(k.dirsWithEA)});
    // The check counts long-name entries, not the files and directories
    // that own them.
    out["lblFATBIVFATVal"] = g(k.lfnBytes);
    out["lblFATBIVFATValStr"] = Format(435, {kNotAnalysed, kNotAnalysed});
}

void HpfsInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid || c.info.kind != INFO_HPFS) return;
    const Grouper g = GroupOf(gui);
    const hpfs_info_tag& h = c.info.hpfs;
    out["lblHPFSPartStatusValStr"] = HpfsStatusText(h.stateFlags);
    out["lblHPFSDBSValStr"] = g(h.dirBandStart) + " - " + g(h.dirBandEnd);
    out["lblHPFSFDBValStr"] = Format(kDirBlocks, {g(h.freeDirBlocks), g(h.dirBlocks)});
    out["lblHPFSHFUValStr"] = Format(kHotfixes, {g(h.hotfixesInUse), g(h.hotfixesAvailable)});
    static const AnalysisRow rows[] = {{"lblHPFSBIFVal", "lblHPFSBIFValStr", 444}, {"lblHPFSBUFSVal", nullptr, 0},
                                       {"lblHPFSBIDVal", "lblHPFSBIDValStr", 440},
                                       {"lblHPFSFnodeVal", "lblHPFSFnodeValStr", 432},
                                       {"lblHPFSBRSVal", "lblHPFSBRSValStr", 452}, {"lblHPFSBEAVal", nullptr, 0}};
    if (!c.usageValid) {
        NotAnalysed(rows, 6, out);
        return;
    }
    // The record's byte fields are 0 above 8388608 sectors; the sector
    // counts hold on every size, so the bytes come from them.
    const hpfs_chkdsk_tag& k = c.check.hpfs;
    // The widening is needed here: 8400000 sectors are 4300800000 bytes, more than 32 bits hold.
    auto bytes = [&](u32 sectors) { return g(u64{sectors} * 512); };
    // File bytes cannot be derived from dataSects, because whole sectors include the slack: 140
    // sectors are 71680 bytes, which may be 70000 of data and 1680 unused.
    out["lblHPFSBIFVal"] = g(k.fileBytes);
    out["lblHPFSBIFValStr"] = Format(443, {g(k.files), g(k.dataSects)});
    out["lblHPFSBUFSVal"] = g(k.slackBytes);
    out["lblHPFSBIDVal"] = bytes(k.dirblkSects);
    out["lblHPFSBIDValStr"] = Format(439, {g(k.dirs), g(k.dirblkSects)});
    // An fnode takes one sector, so the count serves as sectors here and in the sentence below.
    out["lblHPFSFnodeVal"] = bytes(k.fnodes);
    out["lblHPFSFnodeValStr"] = Format(431, {g(k.fnodes)});
    out["lblHPFSBRSVal"] = bytes(k.systemSects);
    out["lblHPFSBRSValStr"] = Format(451, {g(k.systemSects)});
    out["lblHPFSBEAVal"] = bytes(k.eaSects);
}

void NtfsInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out) {
    if (!c.infoValid || c.info.kind != INFO_NTFS) return;
    const Grouper g = GroupOf(gui);
    const ntfs_info_tag& n = c.info.ntfs;
    out["lblNTFSVerVal"] = kxFormatText("%u.%u", {u32{n.majorVersion}, u32{n.minorVersion}});
    out["lblNTFSBPSValStr"] = Format(kSectorBytes, {g(n.bytesPerSector)});
    out["lblNTFSClustSizeVal"] = NtfsClusterSizeText(n.sectorsPerCluster, gui.Locale().thousands);
    out["lblNTFSMFTVal"] = g(n.mftCluster);
    out["lblNTFSFRSVal"] = NtfsRecordSizeText(n.fileRecordSize, gui.Locale().thousands);
    static const AnalysisRow rows[] = {{"lblNTFSBIFVal", "lblNTFSBIFValStr", 446}, {"lblNTFSBUFCVal", nullptr, 0},
                                       {"lblNTFSBIIVal", "lblNTFSBIIValStr", 449},
                                       {"lblNTFSBRSVal", "lblNTFSBRSValStr", 454}};
    if (!c.usageValid) {
        NotAnalysed(rows, 4, out);
        return;
    }
    // These byte counts are single fields that can pass 4 GB, so no halves are joined.
    const ntfs_chkdsk_tag& k = c.check.ntfs;
    out["lblNTFSBIFVal"] = g(k.bytesInFiles);
    out["lblNTFSBIFValStr"] = Format(445, {g(k.files), g(k.clustersInFiles)});
    out["lblNTFSBUFCVal"] = g(k.unusedBytes);
    out["lblNTFSBIIVal"] = g(k.bytesInIndexes);
    out["lblNTFSBIIValStr"] = Format(448, {g(k.directories), g(k.clustersInIndexes)});
    out["lblNTFSBRSVal"] = g(k.bytesReserved);
    out["lblNTFSBRSValStr"] = Format(453, {g(k.clustersReserved)});
}
