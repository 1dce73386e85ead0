// Hives written here, read back by hivex's tools, which were written by others.
#include "hive_fixture.h"
#include "testsupport.h"

#include <regex>

using namespace hive;
using namespace hive_fixture;
using testsupport::run;

namespace {

// Lower-case hex pairs with commas between them, as in the export form: {1, 0x2a} gives 01,2a.
std::string hex_list(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ',';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Names of the nodes in hivexml's output, in document order.
std::vector<std::string> xml_nodes(const std::string& xml) {
    std::vector<std::string> names;
    // Captures the name attribute, which is empty for the root, so the result starts with an empty
    // string. The iterator below refers to this regex, so it has to outlive the loop.
    std::regex node("<node name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), node); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// Gives each test its own directory and hive file and runs the hivex tools on that file; save()
// has to come before the helpers that read it.
class HivexReads : public ::testing::Test {
protected:
    // ASSERT_TRUE leaves only this function on failure; the test itself goes on.
    void save(Hive& h) { ASSERT_TRUE(h.save_file(file).ok()); }
    std::string get(const std::string& key) { return get_args({"hivexget", file.string(), key}); }
    std::string get(const std::string& key, const std::string& value) {
        return get_args({"hivexget", file.string(), key, value});
    }
    // A non-zero exit is recorded as a failure, but the output is still returned for comparison.
    // Where a tool is meant to fail, call run() directly.
    std::string get_args(const std::vector<std::string>& argv) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 0) << r.out;
        return trim(r.out);
    }
    // Feeds hivexsh its commands from a script file, at the same path for each call; changes need
    // write = true and a commit in the script.
    std::string shell(const std::string& script, bool write = false) {
        auto path = dir.path() / "script";
        testsupport::write_file(path, Bytes(script.begin(), script.end()));
        std::vector<std::string> argv{"hivexsh"};
        if (write) argv.push_back("-w");
        argv.insert(argv.end(), {"-f", path.string(), file.string()});
        return get_args(argv);
    }

    // Has to be declared before file, whose initialiser calls dir.path().
    testsupport::TempDir dir;
    std::filesystem::path file = dir.path() / "system";
};

TEST_F(HivexReads, SeesEveryValueAsWritten) {
    Hive h = sample();
    save(h);
    EXPECT_EQ(get(session_manager, "BootExecute"), "autocheck autochk *");
    EXPECT_EQ(get("Select", "Current"), "1");
    EXPECT_EQ(get("Setup", "SystemPartition"), "\\Device\\Harddisk0\\Partition1");
    EXPECT_EQ(get("Names\\Ключ", "Значение"), "текст");

    // Whole keys in the registry-export form: names, types and every data byte.
    EXPECT_EQ(get(session_manager), "\"BootExecute\"=hex(7):" + hex_list(multi_sz_bytes({u"autocheck autochk *"})));
    EXPECT_EQ(get("DISK"), "\"Information\"=hex(3):" + hex_list(pattern(16 * 1024, 1)) + "\n" +
                               "\"VirtualInfo\"=hex(3):" + hex_list(pattern(300, 2)));
    // In this form the default value is named @ and backslashes are doubled. The unknown type
    // 0x12345 comes out in decimal: 65536 + 8192 + 768 + 64 + 5 = 74565.
    EXPECT_EQ(get("Setup"),
              "\"SystemPartition\"=\"\\\\Device\\\\Harddisk0\\\\Partition1\"\n"
              "\"@\"=str(2):\"%SystemRoot%\\\\system32\"\n"
              "\"Empty\"=hex(3):\n"
              "\"Odd type\"=hex(74565):01,02,03");
}

// Alpha precedes a_b because L is 0x4C and _ is 0x5F; comparing lower-cased names would put _
// before l (0x6C) and swap the two.
TEST_F(HivexReads, SeesKeysInCaseInsensitiveOrder) {
    Hive h = sample();
    save(h);
    auto xml = run({"hivexml", file.string()});
    ASSERT_EQ(xml.status, 0) << xml.out;
    // NT compares upper-cased names: "_" sorts after the letters.
    EXPECT_EQ(xml_nodes(xml.out),
              (std::vector<std::string>{"", "ControlSet001", "Control", "Session Manager", "DISK", "Names", "Größe",
                                        "Ключ", "Order", "AB", "Alpha", "a_b", "zeta", "Select", "Setup"}));
    EXPECT_EQ(shell("cd ControlSet001\\Control\\Session Manager\nlsval\ncd ..\nls\n"),
              "\"BootExecute\"=hex(7):" + hex_list(multi_sz_bytes({u"autocheck autochk *"})) + "\nSession Manager");
}

// Edits a loaded hive: a value growing from 300 to 20000 bytes, a deleted value, a deleted subtree
// and a new key must all survive the second save.
TEST_F(HivexReads, SeesEditsAfterRewrite) {
    Hive h = sample();
    save(h);
    auto loaded = Hive::load_file(file);
    ASSERT_TRUE(loaded.ok()) << loaded.status.message;
    Hive& e = loaded.value;
    ASSERT_TRUE(e.create_key("DISK\\Added").ok());
    ASSERT_TRUE(e.set_value("DISK", "VirtualInfo", reg_binary, pattern(20000, 3)).ok());
    ASSERT_TRUE(e.delete_value("DISK", "Information").ok());
    ASSERT_TRUE(e.delete_key("Order", true).ok());
    ASSERT_TRUE(e.set_value(session_manager, "BootExecute", reg_multi_sz,
                            multi_sz_bytes({u"autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB",
                                            u"autocheck autochk *"}))
                    .ok());
    save(e);

    EXPECT_EQ(get("DISK"), "\"VirtualInfo\"=hex(3):" + hex_list(pattern(20000, 3)));
    EXPECT_EQ(get(session_manager, "BootExecute"),
              "autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB\nautocheck autochk *");
    EXPECT_EQ(shell("ls\ncd DISK\nls\n"), "ControlSet001\nDISK\nNames\nSelect\nSetup\nAdded");
    // Order had subkeys, so this shows that the recursive delete reached the file.
    EXPECT_NE(run({"hivexget", file.string(), "Order"}).status, 0);
}

TEST_F(HivexReads, HiveChangedByHivexLoadsAndIsRewrittenWithLf) {
    Hive h = sample();
    save(h);
    // hivex gives new keys "lh" lists.
    shell("cd DISK\nadd New\ncd New\nadd Inner\nadd inner2\nsetval 1\nName\nstring:by hivex\ncommit\n", true);
    auto raw = testsupport::read_file(file);
    ASSERT_NE(nk_of(raw, "DISK"), 0xFFFFFFFFu);
    // 0x20 is nk_subkey_list (0x1C) plus the 4 bytes of the cell's size; the list's signature
    // likewise follows its own size field.
    std::uint32_t disk_list = le32(raw, at(nk_of(raw, "DISK")) + 0x20);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&raw[at(disk_list) + 4]), 2), "lh");

    auto loaded = Hive::load_file(file);
    ASSERT_TRUE(loaded.ok()) << loaded.status.message;
    // The lower-case path has to match, while names come back in their stored case.
    EXPECT_EQ(loaded.value.subkeys("disk\\new").value, (std::vector<std::u16string>{u"Inner", u"inner2"}));
    EXPECT_EQ(sz_from_bytes(loaded.value.query_value("DISK\\New", "Name").value.data), u"by hivex");

    save(loaded.value);
    // save() lays out the cells anew, so the list's offset is looked up again.
    raw = testsupport::read_file(file);
    disk_list = le32(raw, at(nk_of(raw, "DISK")) + 0x20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw[at(disk_list) + 4]), 2), "lf");
    EXPECT_EQ(shell("cd DISK\\New\nls\nlsval\n"), "Inner\ninner2\n\"Name\"=\"by hivex\"");
}

}  // namespace
