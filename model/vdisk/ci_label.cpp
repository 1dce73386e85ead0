// Label, format and delete: the label checks and the typed confirmation.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "vmodel/commands.h"
#include "vmodel/estimates.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

std::string CurrentLabel(VPartition* p) {
    // Zeroed first, so the label reads as empty if the call writes nothing.
    char text[256] = {};
    p->FS()->GetVolumeLabel(text, sizeof text, 0, nullptr);
    return LabelFromDisk(text);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The lengths are compared first because std::equal reads as many characters from b as a has.
    // The casts matter since toupper is not defined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

CI_LABEL::CI_LABEL(int k, VPartition* p, bool fromSelection) : CIBASE(k, p, fromSelection) {
    if (!noSelection) currentLabel = CurrentLabel(partition);
}

KXRESULT CI_LABEL::SetNewLabel(const std::string& text, u8 fsType) {
    // The text is stored before the check, so a refused label stays in newLabel.
    newLabel = text;
    return ValidateLabel(fsType);
}

// Checks newLabel by the rules of the file system, where 0 stands for the partition's own type.
// NTFS and EXT2 labels are limited in length alone; for the others a leading blank and a set of
// punctuation marks are refused too. Trailing blanks are cut last, so they still count for the
// length: eleven letters and a blank are too long for FAT.
KXRESULT CI_LABEL::ValidateLabel(u8 fsType) {
    if (fsType == 0 && partition) fsType = partition->FS()->GetFSType();
    const std::size_t longest = fsType == FS_NTFS ? 32 : fsType == FS_EXT2 ? 16 : 11;
    const bool free = fsType == FS_NTFS || fsType == FS_EXT2;
    if (!free && !newLabel.empty() && newLabel[0] == ' ') return CI_ERR_LABEL_BLANK;
    if (newLabel.size() > longest) return CI_ERR_LABEL_TOO_LONG;
    if (!free && newLabel.find_first_of("\"*+,./:;<=>?[\\]|") != std::string::npos) return CI_ERR_LABEL_CHARS;
    while (!newLabel.empty() && newLabel.back() == ' ') newLabel.pop_back();
    return KX_OK;
}

int CI_LABEL::SizeFitsType(u8 code) { return partition ? partition->FS()->SizeFitsType(code) : 0; }

KXRESULT CI_LABEL::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    char text[256] = {};
    std::string stored = LabelToDisk(newLabel);
    // Copying at most 255 characters leaves the last zero byte of the buffer in place, so strlen
    // below finds an end.
    std::strncpy(text, stored.c_str(), sizeof text - 1);
    return partition->FS()->SetVolumeLabel(text, static_cast<u32>(std::strlen(text)), 0);
}

// Checks and writes directly, without the bridge's progress. Commit does the reverse: it goes
// through progress and does not check, so SetNewLabel should have accepted the text before.
KXRESULT CI_LABEL::ApplyLabel(u8 fsType) {
    if (KXRESULT r = ValidateLabel(fsType)) return r;
    return Execute();
}

KXRESULT CI_LABEL::Commit() {
    KXRESULT r = ThroughProgress();
    SelectOwnPartition();
    return r;
}

std::string ConfirmationLabelFor(VPartition* p) {
    std::string label = CurrentLabel(p);
    if (!label.empty()) return label;
    switch (p->FS()->GetFSType()) {
    case FS_FAT: case FS_NTFS: case FS_HPFS: case FS_EXT2: case FS_FAT32: return "NO NAME";
    case FS_LINUX_SWAP: return "LINUX SWAP";
    default: return "UNKNOWN";
    }
}

void CI_CONFIRMATION::LoadFor(VPartition* p) {
    confirmationLabel = ConfirmationLabelFor(p);
    displayName.clear();  // named by the program's partition texts, which draw on this model
}

// Upper and lower case are equal here, so "no name" confirms "NO NAME", but an added blank does
// not.
KXRESULT CI_CONFIRMATION::CheckLabel() const {
    return EqualNoCase(typedLabel, confirmationLabel) ? KX_OK : CI_ERR_WRONG_LABEL;
}

CI_FORMAT::CI_FORMAT(VPartition* p, bool fromSelection) : CI_LABEL(CI_KIND_FORMAT, p, fromSelection) {
    if (!noSelection) LoadLabel();
}


KXRESULT CI_FORMAT::Apply(u8 targetType) {
    // Stored first, because Execute takes no arguments and reads the type from here.
    target = targetType;
    return ThroughProgress();
}

KXRESULT CI_FORMAT::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    std::string stored = LabelToDisk(newLabel);
    return partition->Format(target, stored.c_str(), static_cast<u32>(stored.size()), 0);
}

CI_DELETE::CI_DELETE(VPartition* p, bool fromSelection) : CIBASE(CI_KIND_DELETE, p, fromSelection) {
    if (!noSelection) LoadLabel();
}


KXRESULT CI_DELETE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->Drive()->DeletePartition(partition, 1);
}

KXRESULT CI_DELETE::Apply() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    // Read before the deletion, after which the partition can no longer be asked for its
    // neighbour.
    const bool freeBefore = partition->Prev() && partition->Prev()->IsFree();
    KXRESULT r = Execute();
    // The pointer must not be used again; a second Apply now ends with KX_ERR_BAD_ARGUMENT.
    partition = nullptr;  // deleted
    // Moves the selection onto the free region in front: with that region at index 2 and the
    // deleted partition selected at 3, the selection becomes 2.
    if (freeBefore && gCurPartition > 0) --gCurPartition;
    return r;
}
