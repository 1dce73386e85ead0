// The root directory's index of a new volume.
#pragma once

#include <vector>

#include "core/kxtypes.h"

class NTFS_FRS;
class NTFS_VOLUME;

int WriteIndex(NTFS_FRS* root);
// The root's entries of every system file and the end entry; each record's
// link count rises and it is written.
int FillInRootDirectory(NTFS_VOLUME* vol, std::vector<u8>& out);
// A directory's whole $I30 index from its entries (leaf form, any order):
// in the record when they fit, else in index buffers as deep as needed.
int BuildDirectoryIndex(NTFS_FRS* dir, std::vector<std::vector<u8>> entries);
