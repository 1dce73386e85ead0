// Batch lines on their own: every record kind written and read back, the
// key scanners, and the lines the reader must refuse with their codes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch_test_support.h"

namespace {

using batchtest::Bare;
using batchtest::Id;
using batchtest::LineOf;
using batchtest::MemFile;

// A label that holds a comma, colons, blanks and the text of later keys: it
// is taken by its length, never by its delimiters.
const char* const kTrickyLabel = "A, NStrt:5, DrvLetter:Q";

// Holds a function that makes the record and not the record itself: the initializer list copies
// its elements, which a std::function allows and a unique_ptr does not.
struct OpCase {
    const char* name;
    std::function<std::unique_ptr<KXBatchOperation>()> make;
};

std::vector<OpCase> AllOperations() {
    // Id takes a start and a sector count, not an end: 64323 plus 16002 gives an end of 80325.
    auto id = Id(1, 4, 64323, 16002, 0x01, 1, 'E', kTrickyLabel);
    // An identity with type 0, no label and "*" for the letter. Its range runs from 32130 to
    // 48195, which is the range the create case below fills.
    auto freeId = Id(0, 1, 32130, 16065, 0x00, 3, '*', "");
    return {
        {"copy", [=] { return std::make_unique<KXBatchCopy>(id, 0, 32130, 48195, 'H'); }},
        {"create",
         [=] {
             // The new label holds a comma and a colon as well, so the label in the tail is also
             // tested for being taken by its length.
             return std::make_unique<KXBatchCreate>(freeId, 32130, 48195, 1, 0x06, 1, 'H', kxBatchLabel("NEW, VOL:1"));
         }},
        {"delete", [=] { return std::make_unique<KXBatchDelete>(id); }},
        {"format", [=] { return std::make_unique<KXBatchFormat>(id, 1, kxBatchLabel(""), '*'); }},
        {"label", [=] { return std::make_unique<KXBatchSetVolLabel>(id, kxBatchLabel("OLab:x, NLab:y")); }},
        {"adjust", [=] { return std::make_unique<KXBatchAdjust>(id, 64386, 96516); }},
        {"adjust_fat", [=] { return std::make_unique<KXBatchFATAdjust>(id, 64323, 80325, 4096, 3, 0, 'F'); }},
        {"retest", [=] { return std::make_unique<KXBatchBadSectorRetest>(id); }},
        {"hide", [=] { return std::make_unique<KXBatchHide>(id); }},
        {"unhide", [=] { return std::make_unique<KXBatchUnHide>(id, 'K'); }},
        {"change_letter", [=] { return std::make_unique<KXBatchChangeDriveLetter>(id, 'Z'); }},
        {"set_active", [=] { return std::make_unique<KXBatchSetActive>(id); }},
        {"convert", [=] { return std::make_unique<KXBatchConvertTo>(id, 4); }},
    };
}

// Writes a record, parses the line and writes the parsed record again. Comparing the two texts
// covers all written fields of a kind without naming them, so a new kind only needs an entry in
// AllOperations.
TEST(BatchLines, EveryOperationKindReadsBackToTheSameRecord) {
    for (const OpCase& c : AllOperations()) {
        SCOPED_TRACE(c.name);
        auto op = c.make();
        std::string line = LineOf(*op);
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
        // The first CR found is the one at the end, so the record makes exactly one line.
        EXPECT_EQ(line.find('\r'), line.size() - 2);
        KXBatchLists lists;
        ASSERT_EQ(kxParseBatchLine(Bare(line).c_str(), false, &lists), KX_OK) << line;
        // This must be an ASSERT, because the checks after it go through the pointer.
        ASSERT_NE(lists.opHead, nullptr);
        EXPECT_EQ(lists.opHead->GetOperationType(), op->GetOperationType());
        // The type field and the class's own answer are separate; both have to name the same kind
        // after parsing.
        EXPECT_EQ(lists.opHead->type, op->GetOperationType());
        // Every field is written, so the same text means the same record.
        EXPECT_EQ(LineOf(*lists.opHead), line);
        EXPECT_STREQ(lists.opHead->id.label.text, op->id.label.text);
        // The label record is packed: its fields are read by value.
        EXPECT_EQ(u32{lists.opHead->id.label.length}, u32{op->id.label.length});
    }
}

// The text comparison above would miss two fields that writer and reader swap in the same way.
// Here the values are checked by field.
TEST(BatchLines, TailFieldsSurviveTheRoundTrip) {
    auto id = Id(1, 4, 64323, 16002, 0x01, 1, 'E', kTrickyLabel);
    KXBatchCreate create(id, 32130, 48195, 1, 0x06, 1, 'H', kxBatchLabel("NEW, VOL:1"));
    KXBatchLists lists;
    ASSERT_EQ(kxParseBatchLine(Bare(LineOf(create)).c_str(), false, &lists), KX_OK);
    // The cast rests on the line's keyword being CREATE; nothing checks the class at this point.
    auto* c = static_cast<KXBatchCreate*>(lists.opHead);
    EXPECT_EQ(c->id.diskNumber, 1);
    EXPECT_EQ(c->id.startSector, 64323u);
    EXPECT_EQ(c->id.endSector, 80325u);
    EXPECT_EQ(c->id.driveLetter, 'E');
    // The old label contains "NStrt:5", so a search that did not step over the label would find 5
    // here.
    EXPECT_EQ(c->newStart, 32130u);
    EXPECT_EQ(c->newEnd, 48195u);
    EXPECT_EQ(c->newType, 0x06);
    // Three letters compete: E from the identity, Q from the text of the old label, and H from the
    // field that counts.
    EXPECT_EQ(c->driveLetter, 'H');
    EXPECT_STREQ(c->newLabel.text, "NEW, VOL:1");
    EXPECT_STREQ(c->id.label.text, kTrickyLabel);
}

TEST(BatchLines, LabelsOfNoneAndOfTheLongestLengthAreWrittenAndRead) {
    std::string longest(BATCH_LABEL_MAX, 'L');
    // The lengths are 0, exactly BATCH_LABEL_MAX, and three characters more, which must come out
    // like the longest one.
    for (const std::string& label : {std::string(), longest, longest + "cut"}) {
        KXBatchSetVolLabel op(Id(0, 1, 63, 32067, 4, 1, 'C', label.c_str()), kxBatchLabel(label.c_str()));
        std::string line = LineOf(op);
        std::string want = label.substr(0, BATCH_LABEL_MAX);
        // An empty label still writes all its fields, as "OLabSiz:0, OLab:, NLabTyp:", so the
        // reader finds every key.
        EXPECT_NE(line.find("OLabSiz:" + std::to_string(want.size()) + ", OLab:" + want + ", NLabTyp:"),
                  std::string::npos)
            << line;
        // The expected tail starts 2 characters for CR LF, the label's length and 5 for "NLab:"
        // before the end of the line.
        EXPECT_EQ(line.substr(line.size() - 2 - want.size() - 5), "NLab:" + want + "\r\n");
        KXBatchLists lists;
        ASSERT_EQ(kxParseBatchLine(Bare(line).c_str(), false, &lists), KX_OK);
        EXPECT_EQ(static_cast<KXBatchSetVolLabel*>(lists.opHead)->newLabel.text, want);
    }
}

TEST(BatchLines, WriteOpRecomputesTheLabelLength) {
    auto id = Id(0, 1, 63, 32067, 4, 1, 'C', "SYSTEM");
    // The length is made wrong on purpose after the label was built; SYSTEM has 6 characters.
    id.label.length = 99;
    KXBatchDelete op(id);
    EXPECT_NE(LineOf(op).find("OLabSiz:6, OLab:SYSTEM\r\n"), std::string::npos);
    // The record itself is corrected too, not just the written field.
    EXPECT_EQ(u32{op.id.label.length}, 6u);
}

TEST(BatchLines, LinesThatCouldNotBeReadBackAreNotWritten) {
    // A CR would end the line in the middle of the label; a letter that is
    // neither a letter nor "*" would not be accepted again.
    KXBatchDelete cr(Id(0, 1, 63, 32067, 4, 1, 'C', "AB\rCD"));
    // The letter is a zero byte, as in a record whose letter was not set; "*" is the value that
    // stands for no letter.
    KXBatchDelete noLetter(Id(0, 1, 63, 32067, 4, 1, '\0', "SYSTEM"));
    // The identity's "*" is valid here, so the refusal has to come from the new letter in the
    // tail.
    KXBatchUnHide comma(Id(0, 1, 63, 32067, 0x14, 1, '*', ""), ',');
    // The list's type is spelled out because the addresses point to two different classes, from
    // which no common element type would be deduced.
    for (KXBatchOperation* op : std::initializer_list<KXBatchOperation*>{&cr, &noLetter, &comma}) {
        MemFile f;
        EXPECT_EQ(op->WriteOp(&f, 1), KX_ERR_BATCH_WRITE);
        // Nothing at all may reach the file. For the UNHIDE record, whose fault lies in the tail,
        // this also shows that the identity part is not written ahead of it.
        EXPECT_EQ(f.text, "");
    }
}

TEST(BatchLines, ConfigurationPreferencesAndMappingLinesReadBack) {
    PREFERENCES prefs;
    prefs.version = 1;
    // The two flags together give the 0x12 expected in the text below.
    prefs.options = PREFS_IGNORE_OS2_EAS | PREFS_ALLOW_64K_CLUSTERS;
    // The highest and the lowest bit are set, so a mask read as a signed or narrower number would
    // show.
    prefs.badSectMask = 0x80000001u;
    prefs.readOnlyMask = 0x2;
    KXBatchPrefs p(&prefs);
    DiskConfigCheck dc(300, 1023, 255, 63);
    PartitionConfigCheck pc(1, 144585, 16065, 0x00, 3);
    KXBatchCorvex cx('D', 'E', 3);
    MemFile f;
    ASSERT_EQ(p.WriteOp(&f, 1), KX_OK);
    ASSERT_EQ(dc.WriteOp(&f), KX_OK);
    ASSERT_EQ(pc.WriteOp(&f), KX_OK);
    ASSERT_EQ(cx.WriteOp(&f, 1), KX_OK);
    EXPECT_EQ(f.text,
              "PREFERENCES Version:1, GlobalPrefs:0x12, BadSectorChecking:0x80000001, ReadOnlyMode:0x2\r\n"
              "DISK_CONFIG Drv:300, Cylinders:1023, Heads:255, SectsPerTrack:63\r\n"
              "PARTITION_CONFIG Drv:1, OStrt:144585, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
              "CORVEX ODrvLetter:D, NDrvLetter:E, DrvType:3\r\n");

    // A fresh record receives the parsed preferences, so the values checked below cannot come from
    // the one that was written.
    PREFERENCES read;
    KXBatchLists lists;
    lists.prefsTarget = &read;
    std::size_t at = 0;
    while (at < f.text.size()) {
        std::size_t end = f.text.find("\r\n", at);
        // The parser gets one line without its CR LF, and the same lists collect the records of
        // all four lines.
        ASSERT_EQ(kxParseBatchLine(f.text.substr(at, end - at).c_str(), false, &lists), KX_OK);
        // Steps over the CR and the LF to the start of the next line.
        at = end + 2;
    }
    EXPECT_EQ(read.version, 1u);
    EXPECT_EQ(read.options, 0x12u);
    EXPECT_EQ(read.badSectMask, 0x80000001u);
    EXPECT_EQ(read.readOnlyMask, 0x2u);
    ASSERT_NE(lists.dcHead, nullptr);
    // The whole disk number: disk 300 is not disk 44.
    EXPECT_EQ(lists.dcHead->GetDriveID(), 300);
    EXPECT_EQ(lists.dcHead->GetCylinders(), 1023);
    ASSERT_NE(lists.pcHead, nullptr);
    EXPECT_EQ(lists.pcHead->startSector, 144585u);
    EXPECT_EQ(lists.pcHead->fsKind, 3);
    ASSERT_NE(lists.corvexHead, nullptr);
    EXPECT_EQ(lists.corvexHead->newLetter, 'E');
    // The parsed records are written in the order of the first file, because the two texts are
    // compared as a whole.
    MemFile again;
    lists.prefs->WriteOp(&again, 1);
    lists.dcHead->WriteOp(&again);
    lists.pcHead->WriteOp(&again);
    lists.corvexHead->WriteOp(&again, 1);
    EXPECT_EQ(again.text, f.text);
}

TEST(BatchLines, TheReaderTakesWhatTheFormatAllows) {
    // The check receives the filled lists, since each kind of line leaves its result in a
    // different member.
    struct Case {
        const char* line;
        std::function<void(KXBatchLists&)> check;
    };
    std::vector<Case> cases = {
        // Keys in another order, and text between fields.
        {"DISK_CONFIG SectsPerTrack:63, junk, Heads:255, Cylinders:12, Drv:1",
         [](KXBatchLists& l) {
             // Drv stands last in the line although the writer puts it first, so the key has to be
             // found wherever it stands.
             EXPECT_EQ(l.dcHead->GetDriveID(), 1);
             EXPECT_EQ(l.dcHead->GetCylinders(), 12);
             EXPECT_EQ(l.dcHead->GetHeads(), 255);
             EXPECT_EQ(l.dcHead->GetSectsPerTrack(), 63);
         }},
        // Any base for any number: hexadecimal, octal, decimal.
        {"PARTITION_CONFIG Drv:0x1, OStrt:077, ONum:0X10, OParTyp:6, OFSTyp:013",
         [](KXBatchLists& l) {
             EXPECT_EQ(l.pcHead->diskNumber, 1);
             // Octal 077 is 7 * 8 + 7 = 63; below, 0X10 is 16 and 013 is 8 + 3 = 11.
             EXPECT_EQ(l.pcHead->startSector, 63u);
             EXPECT_EQ(l.pcHead->sectorCount, 16u);
             EXPECT_EQ(l.pcHead->partType, 6);
             EXPECT_EQ(l.pcHead->fsKind, 11);
         }},
        // Fields apart by blanks only.
        {"NEW_WINDOWS_PARTITION WinDrv:1 WinStartSect:63 WinNumSects:32067",
         [](KXBatchLists& l) {
             EXPECT_EQ(l.windowsDisk, 1);
             EXPECT_EQ(l.windowsStart, 63u);
             EXPECT_EQ(l.windowsCount, 32067u);
         }},
        {"WINDOWS_DIR WinDir:D:\\WINNT40", [](KXBatchLists& l) { EXPECT_STREQ(l.windowsDir, "D:\\WINNT40"); }},
        {"REBOOT_NEEDED", [](KXBatchLists& l) { EXPECT_EQ(l.rebootNeeded, 1); }},
        {"VelmoraBatch Version:9.99    FileCreated: 01/02/03 04:05:06", [](KXBatchLists&) {}},
        {"Velmora2ndReboot", [](KXBatchLists&) {}},
        {"", [](KXBatchLists&) {}},
        // Without its own "DrvLetter:" the search from the line start lands in
        // "ODrvLetter:" and takes the old letter.
        {"UNHIDE Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x14, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
         "OLabSiz:0, OLab:",
         [](KXBatchLists& l) { EXPECT_EQ(static_cast<KXBatchUnHide*>(l.opHead)->driveLetter, 'C'); }},
        // A letter value is copied up to 19 characters and its first is used.
        {"CHANGE_DRIVELETTER Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, "
         "OLabTyp:0, OLabSiz:0, OLab:, DrvLetter:Qrstuvwxyzabcdefghijklmnop",
         [](KXBatchLists& l) { EXPECT_EQ(static_cast<KXBatchChangeDriveLetter*>(l.opHead)->driveLetter, 'Q'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // New lists for each line keep a record from an earlier case from satisfying a later
        // check.
        KXBatchLists lists;
        ASSERT_EQ(kxParseBatchLine(c.line, false, &lists), KX_OK);
        c.check(lists);
    }
}

TEST(BatchLines, MalformedLinesGiveTheirKindsCode) {
    // A complete and valid identity, so a line that carries it whole fails by its keyword or its
    // tail. Its first 40 characters end just after "OEnd:32130,", which leaves the SET_ACTIVE case
    // without OParTyp.
    const std::string id =
        "Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, OLabSiz:6, "
        "OLab:SYSTEM";
    // The codes are bare numbers and not the constants, so a constant whose value changes makes
    // this test fail.
    struct Case {
        std::string line;
        KXRESULT code;
    };
    // RESIZE, its relatives and INVALID are in the keyword table but have no parse code of their
    // own, so they give 603 just like "delete", which the table does not match. In the other kinds
    // a key is missing or a value is out of bounds, and the code names the kind.
    std::vector<Case> cases = {
        {"RESIZE " + id, 603},
        {"MOVE_UP " + id, 603},
        {"MOVE_DOWN " + id, 603},
        {"RESIZE_MOVE_UP " + id, 603},
        {"RESIZE_MOVE_DOWN " + id, 603},
        {"RESIZE_ROOT " + id, 603},
        {"INVALID " + id, 603},
        {"delete " + id, 603},
        {"   ", 603},
        {"PREFERENCES Version:1, GlobalPrefs:0x4, BadSectorChecking:0x0", 610},
        {"WINDOWS_DIR C:\\WINNT", 610},
        {"CORVEX ODrvLetter:D, DrvType:3", 610},
        {"DISK_CONFIG Drv:0, Cylinders:12, Heads:255", 611},
        {"PARTITION_CONFIG Drv:0, OStrt:63, ONum:32067, OParTyp:0x4", 611},
        {"NEW_WINDOWS_PARTITION WinDrv:0 WinStartSect:63", 611},
        {"CREATE " + id + ", NStrt:63, NEnd:32130, NParClas:1, NParTyp:0x6, NFSTyp:0x1, DrvLetter:C, NLabTyp:0", 612},
        {"DELETE Drv:0, OParClas:1, OStrt:63, OEnd:32130", 613},
        {"ADJUST " + id + ", NStrt:63", 614},
        {"ADJUST_FAT " + id + ", NStrt:63, NEnd:48195, FATClSiz:4096, FATTyp:3, FATRootCap:0", 615},
        {"LABEL " + id + ", NLabTyp:0, NLabSiz:3", 616},
        {"HIDE Drv:0", 617},
        {"SET_ACTIVE " + id.substr(0, 40), 618},
        {"FORMAT " + id + ", NFSTyp:0x1, NLabTyp:0, NLabSiz:0", 619},
        {"COPY " + id + ", DstDrv:1, DstStrt:0", 620},
        {"CONVERT " + id, 621},
        {"BADSECTOR_RETEST Drv:x", 622},
        {"CHANGE_DRIVELETTER Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C", 623},
        // Lengths from the file are bounded: a label above 255 characters, or
        // one that runs past the end of the line.
        {"DELETE Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
         "OLabSiz:256, OLab:" + std::string(256, 'x'),
         613},
        {"DELETE Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
         "OLabSiz:7, OLab:SYSTEM",
         613},
        // Values are never cut to their field's width.
        {"DISK_CONFIG Drv:65536, Cylinders:12, Heads:255, SectsPerTrack:63", 611},
        {"PARTITION_CONFIG Drv:0, OStrt:63, ONum:32067, OParTyp:0x104, OFSTyp:0x1", 611},
        {"PARTITION_CONFIG Drv:0, OStrt:4294967296, ONum:32067, OParTyp:0x4, OFSTyp:0x1", 611},
        // A drive letter must be a letter or "*", and an end must lie past its start.
        {"HIDE Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:?, OLabTyp:0, "
         "OLabSiz:0, OLab:",
         617},
        {"HIDE Drv:0, OParClas:1, OStrt:63, OEnd:63, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, OLabSiz:0, "
         "OLab:",
         617},
        {"ADJUST " + id + ", NStrt:48195, NEnd:32130", 614},
        // A number without a digit was damaged: it is not read as 0.
        {"ADJUST " + id + ", NStrt:, NEnd:32130", 614},
        {"COPY " + id + ", DstDrv:1, DstStrt: , DstEnd:48195, DrvLetter:H", 620},
        {"PARTITION_CONFIG Drv:0, OStrt:x63, ONum:32067, OParTyp:0x4, OFSTyp:0x1", 611},
        {"DELETE Drv:0, OParClas:1, OStrt:-63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
         "OLabSiz:0, OLab:",
         613},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        KXBatchLists lists;
        // Cut values would look valid: 65536 in 16 bits is 0, 0x104 in 8 bits is 4, and 4294967296
        // in 32 bits is 0. The parser must therefore return the code instead of going on with
        // them.
        EXPECT_EQ(kxParseBatchLine(c.line.c_str(), false, &lists), c.code);
        // A refused line may not leave a half-filled record in the list of operations.
        EXPECT_EQ(lists.opHead, nullptr);
    }
}

TEST(BatchLines, ALineCutAtTheBufferIsRefusedWithItsKindsCode) {
    KXBatchDelete op(Id(0, 1, 63, 32067, 4, 1, 'C', "SYSTEM"));
    // The line is complete and would parse; the flag passed below is what makes it fail.
    std::string line = Bare(LineOf(op));
    // The header word and REBOOT_NEEDED are accepted when whole, as tested above. Once cut they
    // give 603, since kxBatchParseCode has no code for them.
    for (auto [text, code] : std::vector<std::pair<std::string, KXRESULT>>{
             {line, 613}, {"VelmoraBatch Version:4.01", 603}, {"REBOOT_NEEDED", 603}, {"NOSUCH x", 603}}) {
        KXBatchLists lists;
        // The second argument tells the parser that the line was cut.
        EXPECT_EQ(kxParseBatchLine(text.c_str(), true, &lists), code) << text;
        EXPECT_EQ(lists.opHead, nullptr);
    }
}

TEST(BatchLines, AFailedPreferencesLineKeepsTheValuesReadBeforeTheMissingKey) {
    PREFERENCES target;
    // Set beforehand to a value that the line does not contain, so that an untouched field can be
    // told from one that was read.
    target.readOnlyMask = 0x5;
    KXBatchLists lists;
    lists.prefsTarget = &target;
    // BadSectorChecking is missing between the second and the last key. Preferences are stored in
    // the target as they are found, unlike an identity, which ScanForUniqueID copies only when
    // complete.
    EXPECT_EQ(kxParseBatchLine("PREFERENCES Version:1, GlobalPrefs:0x10, ReadOnlyMode:0x0", false, &lists), 610u);
    EXPECT_EQ(target.version, 1u);
    EXPECT_EQ(target.options, 0x10u);
    // The line does hold ReadOnlyMode:0x0, but reading stops at the missing key before it, so the
    // old 0x5 stays.
    EXPECT_EQ(target.readOnlyMask, 0x5u);
}

TEST(BatchLines, NumbersReadWithTheirWidth) {
    struct Case {
        const char* line;
        bool ok;
        u32 want;
    };
    // Reading ends at the first character that is no digit of the number's base: "12abc" gives 12,
    // "0x" gives the 0 before the x, and "09" gives 0 because the leading 0 means octal, where 9
    // is no digit. One valid digit is enough for success, none is a failure.
    for (const Case& c : std::vector<Case>{{"K:4294967295", true, 0xFFFFFFFFu},
                                          {"K:4294967296", false, 0},
                                          {"K:0xffffffff", true, 0xFFFFFFFFu},
                                          {"K:0x100000000", false, 0},
                                          {"K:  12abc", true, 12},
                                          {"K:", false, 0},
                                          {"K: ", false, 0},
                                          {"K:-1", false, 0},
                                          {"K:x12", false, 0},
                                          {"K:0x", true, 0},
                                          {"K:09", true, 0}}) {
        // Starts at 77, a value no case expects, so a successful read of 0 cannot be mistaken for
        // an untouched variable.
        u32 v = 77;
        const char* r = ScanForULong("K:", c.line, c.line, &v);
        EXPECT_EQ(r != nullptr, c.ok) << c.line;
        // What the variable holds after a failed scan is left unchecked.
        if (c.ok) {
            EXPECT_EQ(v, c.want) << c.line;
        }
    }
    // The narrower scanners accept their type's largest value, 65535 and 0xff, and refuse the next
    // one, 65536 and 256, instead of wrapping it to 0.
    u16 s = 0;
    EXPECT_NE(ScanForUShort("K:", "K:65535", "K:65535", &s), nullptr);
    EXPECT_EQ(s, 65535);
    EXPECT_EQ(ScanForUShort("K:", "K:65536", "K:65536", &s), nullptr);
    u8 b = 0;
    EXPECT_NE(ScanForUChar("K:", "K:0xff", "K:0xff", &b), nullptr);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(ScanForUChar("K:", "K:256", "K:256", &b), nullptr);
}

TEST(BatchLines, HeaderAndTagLines) {
    // The record holds the day before the month, while the header prints the month first: 7 March
    // 2001 becomes 03/07/01.
    KX_DATE d{7, 3, 2001, 3};
    KX_TIME t{9, 5, 0, 0};
    KXBatchLine h;
    kxBatchHeaderLine(&h, &d, &t);
    EXPECT_STREQ(h.Text(), "VelmoraBatch Version:4.01    FileCreated: 03/07/01 09:05:00\r\n");
    // A year before 2000 keeps its own last two digits: 1999 - 1900 is 99.
    KX_DATE d99{31, 12, 1999, 5};
    KXBatchLine h99;
    kxBatchHeaderLine(&h99, &d99, &t);
    EXPECT_STREQ(h99.Text(), "VelmoraBatch Version:4.01    FileCreated: 12/31/99 09:05:00\r\n");

    KXBatchLine none, longOne;
    kxBatchTagLine(&none, nullptr);
    // The blank after the tag word is written even when there is no message.
    EXPECT_STREQ(none.Text(), "BATCH_FILE_PROCESSED \r\n");
    kxBatchTagLine(&longOne, std::string(100, 'm').c_str());
    // Of the 100 characters 79 are left, the limit set by BATCH_TAG_MESSAGE_MAX, and the line
    // still ends in CR LF.
    EXPECT_EQ(std::string(longOne.Text()), "BATCH_FILE_PROCESSED " + std::string(79, 'm') + "\r\n");
}

}  // namespace
