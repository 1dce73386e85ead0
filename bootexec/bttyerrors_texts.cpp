// The error texts the boot screen shows with line breaks of its own, for
// its 80 columns; every other code shows the shared text.
#include "bttyerrors.h"

namespace bttyerrors {

// The blanks after each line feed indent the continuation lines, and no line may pass column 80,
// with a tab counted up to the next multiple of 8. Apart from 73, 122 and 953, an entry must keep
// the words of the shared text and change just the breaks and blanks. 73 and 74 must stay
// identical to each other.
const ErrorOverride kOverrides[] = {
    {9, "Not enough memory to complete the operation.\n            No changes were made."},
    {38, "Program is running from that partition. \n             Either run from a floppy or another partition."},
    {58, "Unable to write to the boot sector.\n             Virus protection software may be running"},
    {70, "Changes to the drive cannot be made under Windows.\n             Exit Windows 3.1, or run Windows 95 in MS-DOS Mode."},
    {73, "Changes to the drive cannot be made in a DOS session\n             under OS/2.  The DOS version can only make\n             changes when running in DOS."},
    {74, "Changes to the drive cannot be made in a DOS session\n             under OS/2.  The DOS version can only make\n             changes when running in DOS."},
    {122, "A bad sector was found in the current or new partition area.\n              The operation cannot be safely performed. No changes were made."},
    {952, "Value entered is the same as the current value.\n              No change made."},
    {953, "The granularity of this drive requires that\n              you enter a greater change to have any effect.\n              No change made."},
    {955, "Invalid parameter entered. \n              (Parameters must start with '/' or '-')"},
    {978, "Unable to set to the proper partition after the last operation.\n              Script Halted!"},
    {979, "Unable to perform requested operation, disk full.\n              Try deleting some files."},
    {1417, "The system is currently remirroring. Abort \n\tthe mirror process or allow it to finish before restarting Ardentix.\n\tArdentix will now shut down."},
    {2016, "An extended attribute allocation error was found. \n               Run OS/2's CHKDSK /f."},
};

// Worked out here because the header declares the array without a length, so sizeof cannot be used
// on it elsewhere. An added entry is counted without further change.
const std::size_t kOverrideCount = sizeof kOverrides / sizeof kOverrides[0];

}  // namespace bttyerrors
