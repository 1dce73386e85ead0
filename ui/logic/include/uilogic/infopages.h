// The texts of the partition information dialog, each by the name of the
// label that shows it, and the figures of its cluster-waste bar; kept apart
// from the form so that every text can be checked against other tools.
#pragma once

#include <map>
#include <string>

#include "core/kxtypes.h"

class CI_INFO;
class VL_GUI;

using LabelTexts = std::map<std::string, std::string>;

// "%04X:%04X" of the halves, "None" for 0.
std::string SerialNumberText(u32 serial);
// The command's cluster value: 512 is bytes, anything else kilobytes.
std::string ClusterValueText(u32 value);
// The HPFS status words of the bits that are set, joined by ",".
std::string HpfsStatusText(u32 flags);
std::string NtfsClusterSizeText(u32 sectorsPerCluster, char thousands);
std::string NtfsRecordSizeText(u32 bytes, char thousands);

// Each adds the texts of one page; pages without a valid record add nothing.
void PartitionInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);
void DiskUsageTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);
void ClusterWasteTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);
void FatInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);
void HpfsInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);
void NtfsInfoTexts(const CI_INFO& c, const VL_GUI& gui, LabelTexts& out);

// The two parts of the cluster-waste bar.
struct WasteBar {
    std::string dataText, wasteText;
    int wasteWidth = 0;
    bool dataBlue = false;
    bool wasteWhite = false;
};
WasteBar ClusterWasteBar(const CI_INFO& c, int barWidth);
