#include "show.h"

#include "machine/describe.h"
#include "machine/error.h"
#include "machine/machine.h"

#include <iostream>

int ntsim_show(const std::string& folder) {
    try {
        auto m = folder.empty() ? machine::Machine::load_default() : machine::Machine::load(folder);
        machine::describe(*m, std::cout);
        return 0;
    } catch (const machine::MachineError& e) {
        std::cerr << "ntsim: " << e.what() << "\n";
        return 1;
    }
}
