// What the process entry takes from the process environment block.
#include "bootexec/ardboot.h"

nt::PVOID hProcessHeap = nullptr;
nt::PVOID pBaseAddress = nullptr;
