/*
 * Lists the volume with ntfsls, follows the folder headings to build full paths and reads each
 * name with ntfscat, keeping the contents in memory.
 */
#include "ntfstools.h"

#include <sstream>

#include "diskfixture.h"
#include "testsupport.h"

namespace testsupport {

std::map<std::string, std::vector<std::uint8_t>> ntfs_tree(const std::string& image, std::string* error) {
    std::map<std::string, std::vector<std::uint8_t>> tree;
    RunResult ls = run({sbin("ntfsls"), "-R", "-f", image});
    if (ls.status != 0) {
        if (error) *error = "ntfsls -R: " + ls.out;
        return tree;
    }
    std::string dir = "/";
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // "/DIR:" heads the names of each folder.
        if (line.back() == ':') {
            // "/DIR:" becomes "/DIR/", so a name can be appended directly; a heading that already
            // ends in a slash, such as "/:", gets no second one.
            dir = line.substr(0, line.size() - 1);
            if (dir.empty() || dir.back() != '/') dir += '/';
            continue;
        }
        RunResult cat = run({sbin("ntfscat"), "-f", image, dir + line});
        // A folder is listed by name too; ntfscat refuses it.
        if (cat.status == 0) tree[dir + line] = {cat.out.begin(), cat.out.end()};
    }
    return tree;
}

}  // namespace testsupport
