// The Boot Manager's menu forms driven through their controls from the main
// window's Tools menu, on a machine whose first disk holds the Boot Manager;
// after each Save the menu is read back off the disk image: the table in the
// Boot Manager's partition, the logical drives' extended boot records and
// the settings sector, by sfdisk's partition numbers.
#include <QRadioButton>
#include <map>

#include "dialog_driver.h"
#include "engine/enapi.h"
#include "uiforms/fbm.h"

namespace {

// sfdisk's numbers of the bootman layout's partitions.
constexpr int kSystem = 1, kBootManager = 2, kDos = 3, kData = 5, kUtilities = 6;

struct DiskMenu {
    std::map<int, std::string> listed;  // partition number -> menu name
    std::string defaultName;
    unsigned ticks = 0;
    int advanced = 0;
    bool operator==(const DiskMenu&) const = default;
};

std::ostream& operator<<(std::ostream& o, const DiskMenu& m) {
    o << "{";
    for (const auto& [n, name] : m.listed) o << n << ":\"" << name << "\" ";
    return o << "default \"" << m.defaultName << "\", " << m.ticks << " ticks, advanced " << m.advanced << "}";
}

std::string Name(const std::vector<std::uint8_t>& s, std::size_t at) {
    std::string n(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 8));
    return n.substr(0, n.find_last_not_of(' ') + 1);
}

const DiskMenu kOriginal{{{kSystem, "WinNT"}, {kData, "Data"}}, "WinNT", 30 * 18, 1};

class BootManagerForms : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Make("bootman");
    }

    DiskMenu OnDisk() {
        const auto parts = SfdiskEntries(0);
        DiskMenu m;
        EXPECT_GE(parts.size(), 6u);
        if (parts.size() < 6 || parts[kBootManager - 1].type != "a") {
            ADD_FAILURE() << "no Boot Manager at partition " << kBootManager;
            return m;
        }
        const u32 bm = parts[kBootManager - 1].start;
        const auto settings = Sector(0, bm + 1);
        m.ticks = settings[6] | settings[7] << 8;
        m.advanced = settings[9];
        m.defaultName = Name(settings, 20);
        const auto table = Sector(0, bm + 3);  // disk 0's slot opens the first sector
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            const u32 start = parts[i].start;
            if (number >= 5) {
                // A logical drive's entry is in its own extended boot record, a track before it.
                const auto ebr = Sector(0, start - 63);
                if (ebr[0x18A] == 1) m.listed[number] = Name(ebr, 0x18B);
                continue;
            }
            const u32 c = start / 16065, h = start / 63 % 255, s = start % 63 + 1;
            const std::uint8_t chs[3] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s | (c >> 8) << 6),
                                         static_cast<std::uint8_t>(c)};
            for (std::size_t e = 0; e < 4; ++e) {
                const std::uint8_t* entry = table.data() + e * 16;
                if (std::equal(chs, chs + 3, entry + 1) && entry[4] == 1) m.listed[number] = Name(table, e * 16 + 5);
            }
        }
        return m;
    }

    static std::vector<std::string> Lines(const TColumnListBase* l) {
        std::vector<std::string> out;
        for (int i = 0; i < l->count(); ++i) out.push_back(l->GetStr(i));
        return out;
    }

    // The main form opened from the Tools menu; the act ends it, or it is cancelled.
    void Run(const std::function<void(TfBmMain&)>& act) {
        driver.On("TfBmMain", {[act](QDialog& d) {
            auto& f = dynamic_cast<TfBmMain&>(d);
            act(f);
            if (f.isVisible()) f.btnCancel->click();
            return true;
        }});
        window->Action("mnuIBMBMConf")->trigger();
    }

    struct Offer {
        std::vector<std::string> lines;
        bool listEnabled = false, okEnabled = false;
        std::string proposed;  // the name the properties form opened with
    };
    // Add: the line of the add form that starts with label, the name typed
    // (none: the proposal kept); an empty label cancels the add form.
    Offer Add(TfBmMain& f, const std::string& label, const char* typed = nullptr, bool pictures = false) {
        Offer offer;
        driver.On("TfBmAddPt", {[&](QDialog& d) {
            auto& a = dynamic_cast<TfBmAddPt&>(d);
            if (!a.Filled()) return false;
            offer.lines = Lines(a.clstAddPt);
            offer.listEnabled = a.clstAddPt->isEnabled();
            offer.okEnabled = a.btnOk->isEnabled();
            if (pictures) opdialogs::Screenshot(a, "dialog-bootmanager-add");
            for (int i = 0; i < a.clstAddPt->count(); ++i)
                if (!label.empty() && a.clstAddPt->GetStr(i).rfind(label + "|", 0) == 0) {
                    a.clstAddPt->setCurrentRow(i);
                    a.btnOk->click();
                    return true;
                }
            a.btnCancel->click();
            return true;
        }});
        driver.On("TfBmProp", {[&](QDialog& d) {
            auto& p = dynamic_cast<TfBmProp&>(d);
            if (!p.Filled()) return false;
            offer.proposed = FromAnsiText(p.ebxName->text());
            if (pictures) opdialogs::Screenshot(p, "dialog-bootmanager-properties");
            if (typed) {
                p.ebxName->selectAll();
                QTest::keyClicks(p.ebxName, typed);
            }
            p.btnOK->click();
            return true;
        }});
        f.btnAdd->click();
        driver.scripts.erase("TfBmProp");
        return offer;
    }
    // Properties of a line: what the form showed, the new name typed.
    std::vector<std::string> Rename(TfBmMain& f, int row, const char* typed) {
        std::vector<std::string> shown;
        driver.On("TfBmProp", {[&](QDialog& d) {
            auto& p = dynamic_cast<TfBmProp&>(d);
            if (!p.Filled()) return false;
            for (QLabel* l : {p.lblOldName, p.lblVolName, p.lblPartType, p.lblPrimaryYN})
                shown.push_back(FromAnsiText(l->text()));
            p.ebxName->selectAll();
            QTest::keyClicks(p.ebxName, typed);
            p.btnOK->click();
            return true;
        }});
        f.clstMenu->setCurrentRow(row);
        f.btnProp->click();
        return shown;
    }
    static void Delete(TfBmMain& f, int row) {
        f.clstMenu->setCurrentRow(row);
        f.btnDelete->click();
    }
    // The engine's record of the volume labelled so.
    static partition_info_tag* Record(const std::string& label) {
        disk_info_tag* first = nullptr;
        EXPECT_EQ(enGetDiskInfo(&first), KX_OK);
        for (disk_info_tag* di = first; di; di = di->next)
            for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
                if (label == pi->label) return pi;
        ADD_FAILURE() << "no record " << label;
        static partition_info_tag none{};
        return &none;
    }
    void ExpectNoBox() {
        for (const auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
        driver.boxes.clear();
    }
};

TEST_F(BootManagerForms, TheMenuOnDiskIsShownAndEditedEntriesAreWrittenBySave) {
    Open();
    ASSERT_EQ(OnDisk(), kOriginal);
    // The entry is reached through its handler only: the window offers no Tools menu.
    EXPECT_FALSE(window->mnuTools->menuAction()->isVisible());
    for (const char* hidden : {"mnuCorvex", "mnuFennick", "mnuLMBRConf", "mnuIBMBMConf"})
        EXPECT_FALSE(window->Action(hidden)->isVisible()) << hidden;
    const std::string tables = testsupport::run({"sfdisk", "--dump", Image(0).string()}).out;
    std::map<int, std::map<std::string, std::string>> files;
    for (int volume : {kSystem, kDos, kData, kUtilities})
        files[volume] = Sums(0, SfdiskEntries(0)[static_cast<std::size_t>(volume - 1)].start);
    EXPECT_FALSE(files[kSystem].empty());

    Offer utilities, dos, none;
    std::vector<std::string> loaded, afterAdds, afterDefault, dosProps;
    Run([&](TfBmMain& f) {
        loaded = Lines(f.clstMenu);
        EXPECT_EQ(Lines(f.clstOriginalMenu), loaded);
        EXPECT_EQ(f.clstMenu->currentRow(), 0);
        EXPECT_TRUE(f.rbtnTimed->isChecked());
        EXPECT_EQ(f.ebxDelaySec->text(), "30");
        EXPECT_TRUE(f.ebxDelaySec->isEnabled());
        EXPECT_TRUE(f.chkAdvanced->isChecked());
        opdialogs::Screenshot(f, "dialog-bootmanager");
        // The Default column follows its header section, a pixel before its edge.
        f.hdrctrlMenuHeader->resizeSection(0, 150);
        EXPECT_EQ(f.clstMenu->ColPosition(0), 0);
        EXPECT_EQ(f.clstMenu->ColPosition(1), 149);

        // The label is proposed; more than eight letters cannot be typed or kept.
        utilities = Add(f, "UTILITIES", nullptr, true);
        dos = Add(f, "DOS", "MSDOS");
        afterAdds = Lines(f.clstMenu);
        EXPECT_EQ(f.clstMenu->currentRow(), 3) << "the added line is selected";
        none = Add(f, "");
        dosProps = Rename(f, 3, "MS-DOS62x");
        f.clstMenu->setCurrentRow(3);
        f.btnDefault->click();
        afterDefault = Lines(f.clstMenu);
        EXPECT_EQ(f.clstMenu->currentRow(), -1);
        Delete(f, 1);
        EXPECT_EQ(f.clstMenu->currentRow(), 1) << "the line that took the deleted one's place";
        QTest::mouseClick(f.rbtnIndefinite, Qt::LeftButton, {}, QPoint(4, 9));
        EXPECT_FALSE(f.ebxDelaySec->isEnabled());
        EXPECT_FALSE(f.lblSeconds->isEnabled());
        QTest::mouseClick(f.chkAdvanced, Qt::LeftButton, {}, QPoint(4, 9));
        f.btnSaveExit->click();
    });
    ExpectNoBox();
    EXPECT_EQ(driver.results.back(), mrOK);
    EXPECT_EQ(loaded, (std::vector<std::string>{"WinNT|Yes", "Data|No"}));
    EXPECT_EQ(utilities.lines, (std::vector<std::string>{"DOS|FAT12|Yes", "UTILITIES|FAT12|No"}));
    EXPECT_EQ(utilities.proposed, "UTILITIE");
    EXPECT_EQ(dos.lines, (std::vector<std::string>{"DOS|FAT12|Yes"})) << "an added partition is offered no more";
    EXPECT_EQ(dos.proposed, "DOS");
    EXPECT_EQ(afterAdds, (std::vector<std::string>{"WinNT|Yes", "Data|No", "UTILITIE|No", "MSDOS|No"}));
    // Nothing is left to add: the list and OK are disabled.
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FALSE(none.listEnabled);
    EXPECT_FALSE(none.okEnabled);
    EXPECT_EQ(dosProps, (std::vector<std::string>{"MSDOS", "DOS", "FAT12", "Yes"}));
    EXPECT_EQ(afterDefault, (std::vector<std::string>{"WinNT|No", "Data|No", "UTILITIE|No", "MS-DOS62|Yes"}));

    const DiskMenu saved{{{kSystem, "WinNT"}, {kDos, "MS-DOS62"}, {kUtilities, "UTILITIE"}}, "MS-DOS62", 0xFFFF, 0};
    EXPECT_EQ(OnDisk(), saved);
    EXPECT_EQ(testsupport::run({"sfdisk", "--dump", Image(0).string()}).out, tables);
    // The volumes beside the menu's sectors are as they were.
    for (int volume : {kSystem, kDos, kData, kUtilities}) {
        const Entry e = SfdiskEntries(0)[static_cast<std::size_t>(volume - 1)];
        auto r = FsckCopy(0, e.start, e.size);
        EXPECT_EQ(r.status, 0) << volume << ": " << r.out;
        EXPECT_EQ(Sums(0, e.start), files[volume]) << volume;
    }

    // Opened again, and after a restart of the program, the form reads the new menu.
    for (bool restart : {false, true}) {
        if (restart) {
            window.reset();
            PreferencesSector = 0;
            Open();
        }
        std::vector<std::string> again;
        bool indefinite = false, advanced = true;
        Run([&](TfBmMain& f) {
            again = Lines(f.clstMenu);
            indefinite = f.rbtnIndefinite->isChecked();
            advanced = f.chkAdvanced->isChecked();
        });
        EXPECT_EQ(again, (std::vector<std::string>{"WinNT|No", "MS-DOS62|Yes", "UTILITIE|No"})) << restart;
        EXPECT_TRUE(indefinite) << restart;
        EXPECT_FALSE(advanced) << restart;
    }
    EXPECT_EQ(OnDisk(), saved) << "Cancel writes nothing";
}

TEST_F(BootManagerForms, CancelPutsBackTheMarksOfDeletedAndAddedEntries) {
    Open();
    const std::string before = testsupport::run({"sha256sum", Image(0).string()}).out;
    Offer offered;
    std::vector<std::string> left;
    Run([&](TfBmMain& f) {
        Delete(f, 0);
        Delete(f, 0);
        left = Lines(f.clstMenu);
        EXPECT_EQ(f.clstMenu->currentRow(), -1) << "deleting the only line leaves none selected";
        offered = Add(f, "DOS");
        f.btnCancel->click();
    });
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(offered.lines,
              (std::vector<std::string>{"SYSTEM|FAT16|Yes", "DOS|FAT12|Yes", "DATA|FAT16|No", "UTILITIES|FAT12|No"}))
        << "deleted entries are offered again";
    std::map<std::string, int> marks;
    for (const char* label : {"SYSTEM", "DOS", "DATA"}) marks[label] = Record(label)->bootManagerFlag;
    EXPECT_EQ(marks, (std::map<std::string, int>{{"SYSTEM", 1}, {"DOS", 0}, {"DATA", 1}}));
    // Opened again, the form shows the menu as it was and offers what it did.
    std::vector<std::string> again;
    Offer offeredAgain;
    Run([&](TfBmMain& f) {
        again = Lines(f.clstMenu);
        offeredAgain = Add(f, "");
    });
    EXPECT_EQ(again, (std::vector<std::string>{"WinNT|Yes", "Data|No"}));
    EXPECT_EQ(offeredAgain.lines, (std::vector<std::string>{"DOS|FAT12|Yes", "UTILITIES|FAT12|No"}));
    ExpectNoBox();
    window.reset();
    EXPECT_EQ(testsupport::run({"sha256sum", Image(0).string()}).out, before);
}

TEST_F(BootManagerForms, TheDelayControlsGiveTheTimeout) {
    Open();
    struct Row {
        const char* what;
        QRadioButton* TfBmMain::*button;
        const char* text;
        unsigned ticks;
    } rows[] = {
        {"none", &TfBmMain::rbtnNone, "30", 0},
        {"timed 0", &TfBmMain::rbtnTimed, "0", 0},
        {"timed, no number", &TfBmMain::rbtnTimed, "x", 0},
        {"timed, leading digits", &TfBmMain::rbtnTimed, "45s", 45 * 18},
        {"the longest", &TfBmMain::rbtnTimed, "3640", 3640 * 18},
        {"indefinite", &TfBmMain::rbtnIndefinite, "12", 0xFFFF},
    };
    for (const Row& row : rows) {
        Run([&](TfBmMain& f) {
            // The delay is typed first: the edit takes text only while Timed is chosen.
            QTest::mouseClick(f.rbtnTimed, Qt::LeftButton, {}, QPoint(4, 9));
            f.ebxDelaySec->selectAll();
            QTest::keyClicks(f.ebxDelaySec, row.text);
            QTest::mouseClick(f.*row.button, Qt::LeftButton, {}, QPoint(4, 9));
            f.btnSaveExit->click();
        });
        DiskMenu expected = kOriginal;
        expected.ticks = row.ticks;
        EXPECT_EQ(OnDisk(), expected) << row.what;
    }
    ExpectNoBox();

    // A delay the tick count cannot hold is refused before anything is written.
    const auto settings = Sector(0, SfdiskEntries(0)[kBootManager - 1].start + 1);
    bool stillOpen = false;
    Run([&](TfBmMain& f) {
        QTest::mouseClick(f.rbtnTimed, Qt::LeftButton, {}, QPoint(4, 9));
        f.ebxDelaySec->selectAll();
        QTest::keyClicks(f.ebxDelaySec, "70000");
        f.btnSaveExit->click();
        stillOpen = f.isVisible();
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].caption, "Boot Manager Error");
    EXPECT_EQ(driver.boxes[0].text, "The Boot Manager waits at most 3640 seconds. Enter a shorter delay.");
    EXPECT_EQ(Sector(0, SfdiskEntries(0)[kBootManager - 1].start + 1), settings);
}

TEST_F(BootManagerForms, AnEmptyMenuSavesOnlyItsPreferences) {
    Open();
    Run([&](TfBmMain& f) {
        Delete(f, 0);
        Delete(f, 0);
        f.btnSaveExit->click();
    });
    const DiskMenu empty{{}, "", 30 * 18, 1};
    EXPECT_EQ(OnDisk(), empty);
    const u32 bm = SfdiskEntries(0)[kBootManager - 1].start;
    const auto table = testsupport::read_bytes(Image(0), (u64{bm} + 3) * 512, 1536);
    std::vector<std::string> lines{"unread"};
    Run([&](TfBmMain& f) {
        lines = Lines(f.clstMenu);
        QTest::mouseClick(f.rbtnNone, Qt::LeftButton, {}, QPoint(4, 9));
        f.btnSaveExit->click();
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(OnDisk(), (DiskMenu{{}, "", 0, 1}));
    EXPECT_EQ(testsupport::read_bytes(Image(0), (u64{bm} + 3) * 512, 1536), table);
    ExpectNoBox();
}

// A write of the menu that fails leaves the menu the disk held: every listed
// entry is written before any is removed, and what was done is put back.
TEST_F(BootManagerForms, AFailedSaveLeavesTheMenuThatWasOnTheDisk) {
    const u32 dataEbr = SfdiskEntries(0)[kData - 1].start - 63;
    AddToIni("[faults]\ndisk0.write." + std::to_string(dataEbr) + " = 29");
    Open();
    Run([&](TfBmMain& f) {
        Add(f, "DOS");
        f.btnSaveExit->click();
    });
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].caption, "Boot Manager Error");
    EXPECT_EQ(driver.boxes[0].text, "Unable to save partition information to Boot Manager");
    EXPECT_EQ(OnDisk(), kOriginal);
    EXPECT_EQ(Record("DOS")->bootManagerFlag, 0) << "the record agrees with the disk";
}

TEST_F(BootManagerForms, NoBootManagerNoEntry) {
    Make("fat");
    Open();
    EXPECT_FALSE(window->Action("mnuIBMBMConf")->isVisible());
    EXPECT_FALSE(window->mnuTools->menuAction()->isVisible());
}

}  // namespace
