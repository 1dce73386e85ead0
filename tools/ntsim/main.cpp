// ntsim: makes, shows and boots simulated NT 4.0 machines.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "create.h"
#include "layouts.h"
#include "show.h"

namespace {

void usage(std::ostream& o) {
    o << "usage: ntsim create FOLDER [--layout NAME]   make a machine (default layout: demo)\n"
         "       ntsim show [FOLDER]                    print its disks, partitions and letters\n"
         "       ntsim boot [FOLDER]                    run its BootExecute list\n"
         "       ntsim --help\n"
         "layouts:\n";
    for (const auto& l : ntsim::known_layouts()) o << "  " << l.name << ": " << l.summary << "\n";
}

int bad_usage(const std::string& why) {
    std::cerr << "ntsim: " << why << "\n";
    usage(std::cerr);
    return 2;
}

int create(const std::vector<std::string>& args) {
    std::string folder, layout = "demo";
    bool have_layout = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--layout" || a.rfind("--layout=", 0) == 0) {
            if (have_layout) return bad_usage("--layout given twice");
            have_layout = true;
            if (a == "--layout") {
                if (i + 1 == args.size()) return bad_usage("--layout needs a name");
                layout = args[++i];
            } else {
                layout = a.substr(std::strlen("--layout="));
            }
        } else if (!a.empty() && a[0] == '-') {
            return bad_usage("unknown option " + a);
        } else if (folder.empty()) {
            folder = a;
        } else {
            return bad_usage("create takes one folder");
        }
    }
    if (folder.empty()) return bad_usage("create needs a folder");
    return ntsim::create_machine(folder, layout, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return bad_usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        usage(std::cout);
        return 0;
    }
    if (command == "create") return create(args);
    if (command == "show") {
        if (args.size() > 1) return bad_usage("show takes at most one folder");
        return ntsim_show(args.empty() ? std::string() : args.front());
    }
    if (command == "boot") {
        std::cerr << "ntsim: boot is not built yet\n";
        return 2;
    }
    return bad_usage("unknown command " + command);
}
