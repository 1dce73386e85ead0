// The boot-time program: started as the Session Manager starts a native
// program, on the machine NTSIM_MACHINE names.
#include "bootexec/ardboot.h"
#include "ntapi/ntapi.h"

int main(int argc, char** argv) { return nt::RunNativeProcess(argc, argv, NtProcessStartup); }
