// ntsim: makes, shows and boots simulated NT 4.0 machines.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "boot.h"
#include "create.h"
#include "layouts.h"
#include "show.h"

namespace {

// The stream is a parameter because help that was asked for goes to standard output and help after
// a mistake to standard error. The layout lines are read from known_layouts, so a new layout shows
// up here without an edit.
void usage(std::ostream& o) {
    o << "usage: ntsim create FOLDER [--layout NAME]   make a machine (default layout: demo)\n"
         "       ntsim show [FOLDER]                    print its disks, partitions and letters\n"
         "       ntsim boot [FOLDER] [--keys SCRIPT] [--ardboot PATH]\n"
         "                                              run its BootExecute list, as at a start\n"
         "                                              of the machine; a restart a program asks\n"
         "                                              for ends the boot\n"
         "       ntsim --help\n"
         "boot options:\n"
         "  --keys SCRIPT   keys typed during the boot (\"@MS\" times, characters, key names);\n"
         "                  without it the terminal's keyboard\n"
         "  --ardboot PATH  the boot-time program; else $ARDBOOT_BIN, else \"ardboot\" beside ntsim,\n"
         "                  else the one this build made\n"
         "Without FOLDER the machine is $NTSIM_MACHINE, else ./machine. The machine.ini\n"
         "\"clock\" key speeds up the waits of a boot.\n"
         "layouts:\n";
    for (const auto& l : ntsim::known_layouts()) o << "  " << l.name << ": " << l.summary << "\n";
}

// Hands back exit status 2 so that callers can return it directly; the reason is printed ahead of
// the long usage text.
int bad_usage(const std::string& why) {
    std::cerr << "ntsim: " << why << "\n";
    usage(std::cerr);
    return 2;
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
                  bool& given, std::string& problem) {
    // False means that args[i] is not this option and nothing was changed, so the caller can try
    // the next name. True means the argument was used up, even when it was wrong: the caller has
    // to look at problem as well.
    const std::string& a = args[i];
    // Comparing with the "=" included keeps a longer word such as --keysfoo from passing as
    // --keys.
    if (a != name && a.rfind(name + "=", 0) != 0) return false;
    if (given) problem = name + " given twice";
    given = true;
    if (a == name) {
        if (i + 1 == args.size()) problem = name + " needs a value";
        else value = args[++i];
    } else {
        // The extra 1 skips the "=": for --keys=abc the value starts at position 7. With nothing
        // after the sign the value is empty.
        value = a.substr(name.size() + 1);
    }
    return true;
}

int boot(const std::vector<std::string>& args, const char* self) {
    ntsim::BootOptions o;
    // self is null when the program was started without even its own name, and a string must not
    // be made from a null pointer.
    o.self = self ? self : "";
    std::string folder, keys, ardboot, problem;
    bool have_keys = false, have_ardboot = false;
    // Parsing ends at the first argument that sets problem, which is then reported after the loop.
    for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
        if (option_value(args, i, "--keys", keys, have_keys, problem) ||
            option_value(args, i, "--ardboot", ardboot, have_ardboot, problem))
            continue;
        const std::string& a = args[i];
        if (!a.empty() && a[0] == '-') problem = "unknown option " + a;
        else if (folder.empty()) folder = a;
        else problem = "boot takes one folder";
    }
    if (!problem.empty()) return bad_usage(problem);
    // Only the strings are passed on, not the have_ flags, so --keys= and no --keys at all look
    // the same to boot_machine.
    o.folder = folder;
    o.keys = keys;
    o.ardboot = ardboot;
    return ntsim::boot_machine(o, std::cout, std::cerr);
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
    // Unlike show and boot, create has no default machine to fall back on.
    if (folder.empty()) return bad_usage("create needs a folder");
    return ntsim::create_machine(folder, layout, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program name. With argc 0 there is none, and starting at argv + 1 would put the
    // start of the range behind its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return bad_usage("no command given");
    // A copy, because the erase below shifts the remaining arguments down and a reference to the
    // front would then name another one.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        usage(std::cout);
        return 0;
    }
    if (command == "create") return create(args);
    if (command == "show") {
        if (args.size() > 1) return bad_usage("show takes at most one folder");
        // An empty string makes ntsim_show load the default machine.
        return ntsim_show(args.empty() ? std::string() : args.front());
    }
    if (command == "boot") return boot(args, argc > 0 ? argv[0] : nullptr);
    return bad_usage("unknown command " + command);
}
