// Drive A: of the machine: the folder FOLDER/floppy is the drive, and the
// FAT image FOLDER/floppy/disk.img the diskette in it (none: the drive is
// empty). \Device\Floppy0 answers the geometry request; files in the
// diskette's root directory are read and written whole through mtools.
#pragma once

#include "objects.h"

#include <filesystem>

namespace nt::sim {

// The device's disk number in Object::disk.
inline constexpr int kFloppyDisk = -2;

bool floppy_drive(const machine::Machine& m);
std::filesystem::path floppy_image(const machine::Machine& m);

NTSTATUS floppy_geometry(const machine::Machine& m, void* out, ULONG out_length, ULONG_PTR& done);
NTSTATUS open_floppy_file(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out,
                          ULONG_PTR& information);
NTSTATUS floppy_write_back(machine::Machine& m, FileData& f);

}  // namespace nt::sim
