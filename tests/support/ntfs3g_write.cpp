/*
 * Mounts the image through libntfs-3g, creates one file in the root folder, writes its unnamed
 * data and adds each stream as a further named data attribute. The first failure is the one
 * reported; it stops the adding of streams, but open inodes are still closed and the volume
 * unmounted.
 */
#include "ntfs3g_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace testsupport {

std::string ntfs3g_write_with_streams(const std::filesystem::path& image, const NamedBytes& file,
                                      const std::vector<NamedBytes>& streams) {
    ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
    if (!vol) return std::string("mount: ") + std::strerror(errno);
    auto why = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    std::string failure;
    ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
    // Widened character by character, so names should be ASCII; the u8 length limits them to 255
    // characters.
    std::vector<ntfschar> u(file.first.begin(), file.first.end());
    ntfs_inode* ni = root ? ntfs_create(root, 0, u.data(), static_cast<u8>(u.size()), S_IFREG) : nullptr;
    if (!ni) failure = why(file.first);
    if (ntfs_attr* na = ni ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr) {
        auto n = static_cast<s64>(file.second.size());
        // A short write counts as a failure too; an empty file needs no write.
        if (n && ntfs_attr_pwrite(na, 0, n, file.second.data()) != n) failure = why(file.first + " data");
        ntfs_attr_close(na);
    }
    for (const auto& [name, data] : streams) {
        // Also keeps a null ni out of the loop, since a failed create has set failure.
        if (!failure.empty()) break;
        std::vector<ntfschar> s(name.begin(), name.end());
        if (ntfs_attr_add(ni, AT_DATA, s.data(), static_cast<u8>(s.size()), data.data(),
                          static_cast<s64>(data.size())))
            failure = why(name);
    }
    // The folder first: closing the file brings its entry there up to date.
    if (root && ntfs_inode_close(root) && failure.empty()) failure = why("close the root");
    if (ni && ntfs_inode_close(ni) && failure.empty()) failure = why("close");
    if (ntfs_umount(vol, FALSE) && failure.empty()) failure = why("unmount");
    return failure;
}

}  // namespace testsupport
