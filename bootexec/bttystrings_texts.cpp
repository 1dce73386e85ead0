// The boot-time program's string table: the texts it shows itself and the
// step labels of the engine under this program's own ids.
#include "bttystrings.h"

namespace bttystrings {

const StringEntry kEntries[] = {
    {96, "About to execute batchfile %s\n\n"},
    {99, "\r\nError initializing Ardentix, return code=%d\n"},
    {100, "Error %d while executing Batch.\n\n"},
    {104, "Error %lu in BTTYMAIN."},
    {106, "Now Rebooting\n"},
    {112, "Will now reboot. "},
    {116, "\n\nError %lu."},
    {117, "\n\nRebooting ..."},
    {119, "Ardentix is preparing to apply changes.  Press any key to abort."},
    {120, "Ardentix is unable to read the batch file.  Verify that the\nSystem32 directory is not compressed or corrupt."},
    {121, "All operations completed."},
    {122, "Boot manager"},
    {123, "Changing drive letter on partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    To:%c"},
    {124, "Changing drive letter references from %c: to %c:"},
    {125, "Converting partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    To type: %s"},
    {126, "Copying partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    To free space on Drive:%i"},
    {127, "Creating partition: %c:%s \n    (%s, %s, %ld.%ld MB) on Drive:%i"},
    {128, "Current operation (%i of %i)"},
    {129, "Deleting partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {130, "Extended"},
    {131, "Extended volume"},
    {132, "Formatting partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    New label and type: %s (%s)"},
    {133, "Free space"},
    {134, "Hiding partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {135, "Logical volume"},
    {136, "Moving partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    Up by: %ld.%ld MB"},
    {137, "Moving partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    Down by: %ld.%ld MB"},
    {138, "Moving partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    Up by: %ld.%ld MB, and resizing to: %ld.%ld MB"},
    {139, "Moving partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    Down by: %ld.%ld MB, and resizing to: %ld.%ld MB"},
    {140, "None"},
    {141, "None"},
    {142, "Not formated"},
    {143, "Primary volume"},
    {144, "Resizing partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) \n    New size: %ld.%ld MB"},
    {145, "Resizing root directory on partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {146, "Restesting for bad sectors on partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {147, "Setting label on partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i) to %s"},
    {148, "Setting partition active: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {149, "Unhiding partition: %c:%s \n    (%s, %s, %ld.%ld MB on Drive:%i)"},
    {150, "Unknown operation"},
    {151, "Unknown"},
    {282, "Checking inodes, blocks, and sizes"},
    {283, "Checking directory structure"},
    {284, "Checking directory connectivity"},
    {285, "Checking reference counts"},
    {286, "Checking group summary information"},
    {287, "Extending the inode table"},
    {288, "Relocating blocks"},
    {289, "Scanning inode table"},
    {290, "Updating inode references"},
    {291, "Moving inode table"},
    {295, "Entire Process:"},
    {395, "Critical"},
    {396, "Error"},
    {397, "Info"},
    {398, "Warning"},
    {566, "Please manually reboot your computer."},
    {598, "Ardentix 3.00 Boot-Time application for Windows NT\r\n"},
    {599, "Rebooting..."},
    {600, "\r\nArdentix Boot-Time application for Windows NT complete.\r\n\r\n"},
    {633, "Adjusting Extended Attributes"},
    {634, "Aligning data"},
    {636, "Changing structures"},
    {637, "Checking for bad sectors"},
    {638, "Checking current integrity"},
    {640, "Checking index structure"},
    {641, "Checking for lost clusters"},
    {642, "Checking system file entries"},
    {643, "Checking user file entries"},
    {644, "Clearing truncated partition"},
    {645, "Copying data"},
    {646, "Creating structures"},
    {651, "Moving data"},
    {653, "Changing drive letter"},
    {654, "Converting partition"},
    {655, "Copying partition"},
    {656, "Creating partition"},
    {657, "Deleting partition"},
    {658, "Formatting partition"},
    {659, "Hiding partition"},
    {660, "Setting Label on partition"},
    {661, "Running Corvex"},
    {662, "Moving partition"},
    {663, "Resizing partition"},
    {675, "Retesting bad sectors"},
    {676, "Setting partition active"},
    {677, "      The operation completed successfully."},
    {680, "Reading data"},
    {681, "Verifying destination"},
    {682, "Writing data"},
    {1113, "Press Any Key to Continue"},
};

const std::size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

const LabelPair kLabels[] = {
    {1005, 633},  // Adjusting Extended Attributes
    {1006, 634},  // Aligning data
    {1007, 636},  // Changing structures
    {1008, 637},  // Checking for bad sectors
    {1009, 638},  // Checking current integrity
    {1015, 644},  // Clearing truncated partition
    {1016, 645},  // Copying data
    {1017, 646},  // Creating structures
    {1022, 651},  // Moving data
    {1024, 653},  // Changing drive letter
    {1025, 654},  // Converting partition
    {1026, 655},  // Copying partition
    {1027, 656},  // Creating partition
    {1028, 657},  // Deleting partition
    {1029, 658},  // Formatting partition
    {1030, 659},  // Hiding partition
    {1031, 660},  // Setting Label on partition
    {1032, 661},  // Running Corvex
    {1033, 662},  // Moving partition
    {1034, 663},  // Resizing partition
    {1046, 675},  // Retesting bad sectors
    {1047, 676},  // Setting partition active
    {1051, 680},  // Reading data
    {1052, 681},  // Verifying destination
    {1053, 682},  // Writing data
    {221, 282},  // Checking inodes, blocks, and sizes
    {222, 283},  // Checking directory structure
    {223, 284},  // Checking directory connectivity
    {224, 285},  // Checking reference counts
    {225, 286},  // Checking group summary information
    {226, 287},  // Extending the inode table
    {227, 288},  // Relocating blocks
    {228, 289},  // Scanning inode table
    {229, 290},  // Updating inode references
    {230, 291},  // Moving inode table
};

const std::size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

}  // namespace bttystrings
