// The root directory's index of a new volume.
#pragma once

class NTFS_FRS;

int WriteIndex(NTFS_FRS* root);
