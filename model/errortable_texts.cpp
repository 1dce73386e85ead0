// The message texts of the engine result codes and the index from code to
// text. Text 0 is the empty text of every code without a message.
#include "errortable_data.h"

namespace errortable_data {

// A text's number is its position here; the number after each entry only repeats it for the
// reader. Entry 0 must stay first and empty, since ErrorTextIndex falls back to it. Inserting or
// removing an entry shifts the later ones, and kIndex must then be renumbered to match. Appending
// avoids that: text 565 stands last although its code, 127, lies between codes that use 94 and 95.
// Keep the comma after each string, because two adjacent literals merge into one and shift
// everything behind them. Placeholders such as %lu and %s are stored unfilled, and line breaks
// vary between \n and \r\n.
const char* const kTexts[] = {
    "",  // 0
    "This operation is illegal",  // 1
    "Not enough memory\n",  // 2
    "Bad argument/parameter",  // 3
    "Bad pointer\n",  // 4
    "Operation cancelled by user",  // 5
    "Could not allocate/deallocate DOS real mode memory",  // 6
    "Not enough memory to complete the operation. No changes were made.",  // 7
    "At end of file",  // 8
    "The library or the partition is not open",  // 9
    "Illegal handle, or no handles available",  // 10
    "The lib was closed without closing all opens",  // 11
    "Unsupported version of operating system",  // 12
    "This version will only run under DOS",  // 13
    "The KXHELP.DAT file was not found",  // 14
    "Cannot lock drive",  // 15
    "Cannot unlock drive\n",  // 16
    "Cannot lock a locked drive",  // 17
    "Cannot unlock an unlocked drive",  // 18
    "Cannot lock drive\n",  // 19
    "Cannot redetermine media",  // 20
    "The machine must be rebooted now",  // 21
    "Internal Error: Unknown file system",  // 22
    "DPMI Server error\n",  // 23
    "File or app is open on partition",  // 24
    "Program is running from that partition. Either run from a floppy or another partition.",  // 25
    "Error notifying the operating system of new parameters",  // 26
    "A hard disk is present but can't be accessed",  // 27
    "Cannot write, disk is write protected",  // 28
    "Disk changed since last operation",  // 29
    "Unknown unit\n",  // 30
    "Drive not ready\n",  // 31
    "CRC error in data\n",  // 32
    "Seek error\n",  // 33
    "Unknown media type\n",  // 34
    "Sector not found\n",  // 35
    "Write fault\n",  // 36
    "Read fault\n",  // 37
    "General hard disk failure",  // 38
    "DMA error\n",  // 39
    "Lock violation\n",  // 40
    "Network device fault\n",  // 41
    "Specified drive is busy",  // 42
    "Unexpected internal error",  // 43
    "Cylinder number is too large for BIOS",  // 44
    "Unable to write to the boot sector.  Virus protection software may be running",  // 45
    "Pi already has an associated volume mounted and in use",  // 46
    "Changes to the drive cannot be made under Windows. Exit Windows 3.1, or run Windows 95 in MS-DOS Mode.",  // 47
    "DesqView was detected",  // 48
    "DOS Shell was detected",  // 49
    "Changes to the drive cannot be made in a DOS session under OS/2.  Use VELMORAO or VELMORAT under OS/2 or boot DOS and run VELMORA.",  // 50
    "Changes to the drive cannot be made in a DOS session under OS/2.  The DOS version can only make changes when running in DOS.",  // 51
    "The KXDWIN.DAT file was not found",  // 52
    "The KXDPM.DAT file was not found",  // 53
    "The KXDW95.DAT file was not found",  // 54
    "Floppy Write-Protected",  // 55
    "Read only Media",  // 56
    "Unable to detect NT workstation SID",  // 57
    "Error trying to create a new process.",  // 58
    "Drive set to READ only so it cannot be changed",  // 59
    "Bad Windows registry format or missing key",  // 60
    "Unable to determine the BIOS drive order",  // 61
    "Unable to initialize the engine",  // 62
    "Unable to find correct drive",  // 63
    "EZ-Drive has been detected on drive %lu, but EZ-Drive is not running.\r\nIf you are booting from a floppy, remove the floppy disk and reboot.\r\nPress and hold the <CTRL> key as your computer restarts.\r\nWhen prompted select <A>, then insert your boot floppy.",  // 64
    "EZ-Drive has been detected on drive %lu, but EZ-Drive is corrupt.\r\nRun the EZ-Drive setup diskette to correct this problem.  For EZ-Drive\r\nsupport contact your EZ-Drive provider.",  // 65
    "Disk Manager has been detected on drive %lu, but Disk Manager is not\r\nrunning.  If you are booting from a floppy, remove the floppy disk and\r\nreboot.  Press and hold the <SPACE BAR> key as your computer restarts.\r\nWhen prompted insert your boot floppy and continue booting.",  // 66
    "Disk Manager has been detected on drive %lu, but Disk Manager is corrupt.\r\nRun the Disk Manager setup diskette to correct this problem.\r\nFor Disk Manager support contact your Disk Manager provider.",  // 67
    "Partition table is bad",  // 68
    "Unknown File System",  // 69
    "Boot sector information not correct",  // 70
    "Could not create KX sector (bad sector)",  // 71
    "No sectors in partition",  // 72
    "Partition starts on wrong boundary",  // 73
    "Partition doesn't start with sector one",  // 74
    "Partition begins after end of disk",  // 75
    "Partition doesn't end at end of cylinder",  // 76
    "Partition ends after end of disk",  // 77
    "Partition table number of sectors is inconsistent",  // 78
    "Logical partition starts outside Extended",  // 79
    "Logical partition ends outside Extended",  // 80
    "Partitions overlap\n",  // 81
    "Start of Logical vs. EPBR is not correct",  // 82
    "End of Logical vs. end of EPBR is not correct",  // 83
    "Partition table Begin and Start inconsistent",  // 84
    "Partition's drive letter cannot be identified",  // 85
    "Two partitions have the same serial number",  // 86
    "A drive has been formatted since starting",  // 87
    "The logical drive chain is incompatible",  // 88
    "The first sector of the drive cannot be read",  // 89
    "A bad sector was found in the current or new partition area.",  // 90
    "The copy operation failed because the free space is too small",  // 91
    "The copy failed because the copy could not be created",  // 92
    "An attempt was made to copy a FAT partition beyond the 1024 cylinder boundary",  // 93
    "Unable to copy the extended since one already exists",  // 94
    "The operating system is reporting a disk geometry on drive %lu that does not\r\nconform to industry standards.  This may be caused by drive overlay software.",  // 95
    "Drive %lu has a partition that does not end on a cylinder boundary.",  // 96
    "Drive %lu has a partition that extends beyond the end of the disk.",  // 97
    "A file with the specified name already exists",  // 98
    "The file could not be opened",  // 99
    "The file could not be opened or created",  // 100
    "The file could not be closed",  // 101
    "The file could not be read from",  // 102
    "Less bytes were read from the file than desired.  Most likely because the end of the file was encountered.",  // 103
    "The file could not be written to successfully",  // 104
    "Less bytes were written to the file than desired",  // 105
    "Could not seek to the file location specified",  // 106
    "Unable to get the current read/write position of the specified file handle",  // 107
    "Unable to get the size of the file",  // 108
    "Unable to set the file attributes",  // 109
    "Unable to get the file attributes",  // 110
    "Unable to rename the file",  // 111
    "No drive letter in the path specified",  // 112
    "The specified file system has no file I/O functions",  // 113
    "File size greater than 32 bit value (4294967296)",  // 114
    "Could not uncompress the specified file",  // 115
    "Ardboot cannot run if check and fix scheduled",  // 116
    "Ardboot cannot run if convert.exe scheduled",  // 117
    "Ardboot cannot run if Diskeeper scheduled",  // 118
    "Boot mode cannot run if unknown application scheduled",  // 119
    "Boot mode not supported on this operating system",  // 120
    "Subdirectory is corrupted",  // 121
    "Cross-linked files were found",  // 122
    "Name already exists in directory",  // 123
    "Path was not found\n",  // 124
    "File not found\n",  // 125
    "Path was invalid\n",  // 126
    "Not enough free space on partition to shrink",  // 127
    "File system not supported (yet)",  // 128
    "As specified, the operation does not change the partition",  // 129
    "A bad sector was detected in the current or new FS area",  // 130
    "The version of the file system is not supported.",  // 131
    "Not enough free space on partition to resize",  // 132
    "Not enough free space on partition to change cluster size",  // 133
    "Not enough free space on partition to make changes",  // 134
    "Unknown error formatting volume",  // 135
    "Error trying to create batch file",  // 136
    "Error trying to write batch file",  // 137
    "Batch file not found",  // 138
    "Unknown batch operation",  // 139
    "Error trying to parse Corvex command",  // 140
    "Error trying to parse DiskConfig data",  // 141
    "Error trying to parse a batch Create command",  // 142
    "Error trying to parse a batch Delete command",  // 143
    "Error trying to parse a batch Adjust command",  // 144
    "Error trying to parse a batch FATAdjust command",  // 145
    "Error trying to parse a batch Set Label command",  // 146
    "Error trying to parse a batch Hide command",  // 147
    "Error trying to parse a batch SetActive command",  // 148
    "Error trying to parse a batch Format command",  // 149
    "Error trying to parse a batch Copy command",  // 150
    "Error trying to parse a batch Convert command",  // 151
    "Error trying to parse a batch BadSectRetest command",  // 152
    "Error trying to parse a batch ChangeDriveLetter command",  // 153
    "Changes cannot be applied. Your drive configuration is seen\r\n differently in boot-mode than it is in Windows. This can usually be\r\n corrected. Contact Tolvane Tech Support for help.",  // 154
    "Operation is to be performed on a hard drive not visible from boot-mode. Contact Tolvane Technical Support to correct this problem.",  // 155
    "Drive geometry obtained from Windows environment does not match that seen from boot-mode. Contact Tolvane Technical Support to correct this problem.",  // 156
    "Can't execute the operation: Wrong partition type",  // 157
    "Can't execute the operation: Can't find correct partition",  // 158
    "Can't execute the operation: Partition location, size, or type is different than anticipated",  // 159
    "Can't execute the Copy operation: Can't find correct Destination partition",  // 160
    "Attempt to resize too large",  // 161
    "Attempt to resize without cylinder alignment",  // 162
    "Error: %d\n",  // 163
    "No item found in string after delimiter",  // 164
    "HPFS volume > 4GB: Call Tolvane!!",  // 165
    "Test error String = %s",  // 166
    "Test error 1 ULONG = %lu",  // 167
    "Test error ULONG1 = %lu And ULONG2 = %lu",  // 168
    "Unable to detect any disk drives",  // 169
    "An invalid value was entered",  // 170
    "Value entered is the same as the current value. No change made.",  // 171
    "The granularity of this drive requires that you enter a greater change to have any effect.",  // 172
    "Partition is already of the type specified for convert",  // 173
    "Invalid parameter entered. (Parameters must start with '/' or '-')",  // 174
    "Unknown parameter entered.",  // 175
    "Could not open log file.",  // 176
    "Could not open script command file.",  // 177
    "The No-Run-File (/NRF) is present. Program will not run.",  // 178
    "Partition label was not unique",  // 179
    "Partition label specified was not found",  // 180
    "Invalid line(s) in script",  // 181
    "Selected operation is currently invalid",  // 182
    "Tried to process unknown command",  // 183
    "Unable to select drive or partition with drive letter",  // 184
    "Could not open error file.",  // 185
    "Value specified not within the valid range",  // 186
    "Incorrect Volume Label entered, Deletion not performed.",  // 187
    "Incorrect Volume Label entered, Unable to proceed.",  // 188
    "Invalid Bad Sector Check value specified.",  // 189
    "The label entered was too long.",  // 190
    "Invalid characters in the label.",  // 191
    "Volume Label cannot have leading spaces.",  // 192
    "Root size specified was not in the valid range.",  // 193
    "The cluster size specified was invalid for this partition.",  // 194
    "Cannot create the file system specified in the current space.",  // 195
    "Partition selected is invalid.",  // 196
    "Unable to set to the proper partition after the last operation. Script Halted!",  // 197
    "Unable to perform requested operation, disk full. Try deleting some files.",  // 198
    "Free Space is not big enough to hold partition information",  // 199
    "Too many errors found, process halted.",  // 200
    "Invalid path specified",  // 201
    "File not found at specified location, or the path is currently not accessible.",  // 202
    "Unable to get information for the specified partition.\n\nThis program is unable to initialize in Windows.  Restart your computer\nwith the 'Rescue Diskette' in your floppy drive.  If errors\npersist contact technical support.",  // 203
    "Invalid Drive Read Only value specified.",  // 204
    "Unable to fix error #%lu. ",  // 205
    "Unable to create the dialog",  // 206
    "Cannot convert from FAT to NTFS since the partition has no drive letter.",  // 207
    "Partition contains open files so partition cannot be locked. Check will continue.",  // 208
    "Invalid parameter(s) at end of line.",  // 209
    "Extended Attributes invalid",  // 210
    "Extended Attributes special file invalid",  // 211
    "Found orphaned extended attribute",  // 212
    "Error trying to init HPFS partition",  // 213
    "The Fnode parent ptr is not correct",  // 214
    "Fnode is not dir, but should be!",  // 215
    "Dirblock is a node, not a leaf",  // 216
    "Dirblk sig or back ptrs not correct",  // 217
    "First directory entry is incorrect",  // 218
    "Sector in alloc sect not correct",  // 219
    "Number of sectors not equal to file size",  // 220
    "Alloc sect signature or self ptr not correct",  // 221
    "SuperBlock not valid",  // 222
    "SpareBlock not valid",  // 223
    "Partition not formatted by OS/2 2.x",  // 224
    "System sector not marked unavailable",  // 225
    "Sector read error in dir structure",  // 226
    "Sector read error in system structure",  // 227
    "Root Fnode ptr invalid",  // 228
    "Bitmap sectors not marked unavailable",  // 229
    "OS/2 wasn't shut down properly",  // 230
    "Hot fixes active -- run CHKDSK from OS/2",  // 231
    "OS/2 marked partition as corrupt!",  // 232
    "Too many hot fixes -- run CHKDSK from OS/2",  // 233
    "Hot-fix sectors not marked unavailable",  // 234
    "Reserved dirblks not marked unavailable",  // 235
    "Error in code-page structure",  // 236
    "Could not account for all sectors",  // 237
    "Counted more sectors than exist on partition!",  // 238
    "Error writing bitmap to disk",  // 239
    "Alloc sector's parent ptr invalid",  // 240
    "Could not move internal disk structures",  // 241
    "Could not move the Directory Band",  // 242
    "Could not shrink partition",  // 243
    "List of bad sectors is corrupted",  // 244
    "Too many bad sectors on partition",  // 245
    "Storage block has wrong # of allocations",  // 246
    "Dir entry is corrupt\n",  // 247
    "Directory block is corrupt",  // 248
    "Error reading into DirBlk cache",  // 249
    "DirBlk sector must be multiple of 4",  // 250
    "SuperBlk.ulSectsOnVol > Bs.bsHugeSects",  // 251
    "Incorrect # of hotfix sects",  // 252
    "Parent of dirblk is not fnode",  // 253
    "Number of sectors in allocation cannot be 0",  // 254
    "Stac volume detected -- delete Stac volume before converting!",  // 255
    "Cannot allocate sector on disk",  // 256
    "Invalid or unknown HPFS version",  // 257
    "Partition is too small; cannot format",  // 258
    "Cannot format -- bad system area",  // 259
    "Miscellaneous ext2 library error",  // 260
    "Ext2 functionality not implemented",  // 261
    "Internal ext2 library error: incorrect structure magic number",  // 262
    "Bad magic number in super-block",  // 263
    "Attempt to write to filesystem opened read-only",  // 264
    "Can't read ext2 filesystem data",  // 265
    "Can't write ext2 filesystem data",  // 266
    "Corrupt ext2 group descriptor",  // 267
    "Filesystem has unexpected block size",  // 268
    "EXT2 directory corrupted",  // 269
    "No free space in the directory",  // 270
    "Illegal inode number passed to ext2 library",  // 271
    "Illegal block number passed to ext2 library",  // 272
    "Not enough space to build proposed filesystem",  // 273
    "Illegal indirect block found",  // 274
    "A block group is missing an inode table",  // 275
    "The ext2 superblock is corrupt",  // 276
    "Too many symbolic links encountered.",  // 277
    "The inode is from a bad block in the inode table",  // 278
    "Could not allocate block in ext2 filesystem",  // 279
    "Could not allocate inode in ext2 filesystem",  // 280
    "Ext2 inode is not a directory",  // 281
    "Too many references in table",  // 282
    "File open read-only",  // 283
    "Ext2 directory block not found",  // 284
    "Ext2 directory already exists",  // 285
    "Illegal bitmap blocks in ext2 filesystem",  // 286
    "Ext2 filesystem is corrupt",  // 287
    "Ext2 superblock contains illegal information",  // 288
    "Adding UUID to filesystem",  // 289
    "Root directory is corrupt",  // 290
    "Root direcotry had dtime set",  // 291
    "Reserved inode has bad mode",  // 292
    "Inode %lu is unused but does not a delection time set",  // 293
    "Inode %lu is in use but has a deletion time",  // 294
    "Inode %lu is a zero-length directory",  // 295
    "Bad block in filesystem metadata",  // 296
    "Inode %lu has incorrect size field",  // 297
    "Block %lu has incorrect block count",  // 298
    "Inode %lu has an illegal block %lu",  // 299
    "Conflicting location of filesystem metadata",  // 300
    "Directory %lu is corrupted",  // 301
    "Directory %lu contained entry to a deleted file",  // 302
    "Inode %lu is corrupted",  // 303
    "Directory %lu disconnected from directory hierarchy",  // 304
    "Zero-length inode %lu disconnected from directory hierarchy",  // 305
    "Inode %lu has an incorrect reference count",  // 306
    "Padding at the end of bitmap not set",  // 307
    "Block %lu not used, but marked in bitmap",  // 308
    "Block %lu used, but not marked used in bitmap",  // 309
    "Inode %lu not used, but marked in bitmap",  // 310
    "Inode %lu used, but not marked used in bitmap",  // 311
    "Free inodes count for group wrong",  // 312
    "Directory count for group wrong",  // 313
    "Free inodes count wrong",  // 314
    "Free blocks count for group wrong",  // 315
    "Free blocks count wrong",  // 316
    "Blocks claimed by multiple inodes",  // 317
    "Redirect Area Block Size is not 4K",  // 318
    "Bad Redirect Area on NetWare partition",  // 319
    "No Volume Definition Table on NetWare partition",  // 320
    "No Volume Segment Definitions Found on NetWare Partition",  // 321
    "Can't Allocate a Resource Tag on NetWare Server",  // 322
    "Can't Register NLM",  // 323
    "Invalid Volume Block Requested",  // 324
    "Invalid NLM Connection.",  // 325
    "Login Failed.",  // 326
    "No Console Privileges.",  // 327
    "No Such Object.",  // 328
    "Error: Cannot read NetWare OS version information.  Execution aborted.",  // 329
    "No Such Object or Bad Password",  // 330
    "Illegal character in Login Name",  // 331
    "NetWare volume is missing segments",  // 332
    "Mirror partition not found.  Use INSTALL.NLM to fix up mirroring.",  // 333
    "This partition has more than one mirror. To perform this operation, remove all but one mirror.",  // 334
    "The system is currently remirroring. Abort the mirror process or allow it to finish before restarting Ardentix.  Ardentix will now shut down.",  // 335
    "Unknown Media Manager error.",  // 336
    "Primary partition not found.",  // 337
    "No free space to enlarge the mirror partition.",  // 338
    "Invalid suballocation directory entry",  // 339
    "Root directory entry is incorrect",  // 340
    "Incorrect number of suballocation FAT chains",  // 341
    "Directory entry is corrupt",  // 342
    "File's parent is not a directory",  // 343
    "System block not correctly marked in Redirection Table",  // 344
    "Sector of Redirected block does not map to Logical Data Area",  // 345
    "Redirection Table and copy are not identical",  // 346
    "Error Table and copy are not identical",  // 347
    "Not enough free space in Redirection Area to resize",  // 348
    "Internal Error: Wrong Redirection Area block count",  // 349
    "Entry in the Error Table doesn't match Redirection Table entry",  // 350
    "Entry in the Error Table is incorrect",  // 351
    "Invalid free entry in the Redirection Table",  // 352
    "Error:  Could not initialize VOLLIB.",  // 353
    "No valid Mirror Information Table in Redirection Area",  // 354
    "Internal Error: Number of volume segments on disk doesn't match internal count",  // 355
    "Number of sectors in the volume's segments does not match block count for volume",  // 356
    "Volume segment's block shift factor is incorrect",  // 357
    "Volume segment's segment position is incorrect",  // 358
    "Volume segment's number of segments count is incorrect",  // 359
    "Not all of the volume segments have the same sync value",  // 360
    "Volume segment's starting disk sector value is incorrect",  // 361
    "Volume segment's first block in segment value is incorrect",  // 362
    "Volume segment's volume block count is incorrect",  // 363
    "Volume segment's first primary FAT block value is incorrect",  // 364
    "Volume segment's first mirror FAT block value is incorrect",  // 365
    "Volume segment's first primary directory block value is incorrect",  // 366
    "Volume segment's first mirror directory block value is incorrect",  // 367
    "Operation Cancelled.",  // 368
    "Volume segment's size (%lu) is incorrect for a logical data area of %lu",  // 369
    "The FAT chain used to define the FAT has an invalid forward reference",  // 370
    "The segments to be merged are not adjacent to each other",  // 371
    "The specified segment is not found",  // 372
    "Cannot remove free space between segments",  // 373
    "Bad boot signature byte",  // 374
    "Wrong version of NTFS",  // 375
    "Error writing volume bitmap",  // 376
    "Bad NTFS cluster size",  // 377
    "Journal file too short",  // 378
    "Error writing file table bitmap",  // 379
    "Too many bad clusters",  // 380
    "Bad file record signature",  // 381
    "Bad directory buffer signature",  // 382
    "Bad journal entry signature",  // 383
    "Bad restart entry signature",  // 384
    "Bad restart record format",  // 385
    "Restart record mismatch",  // 386
    "Bad attribute position in file record",  // 387
    "File attribute too short",  // 388
    "File record last byte beyond end",  // 389
    "Partition improperly dismounted",  // 390
    "Required file attribute missing",  // 391
    "File attribute doesn't fit",  // 392
    "File attribute data doesn't fit",  // 393
    "External attribute header mismatch",  // 394
    "Attribute must be nonresident",  // 395
    "Attribute must be resident",  // 396
    "Cluster beyond end",  // 397
    "Cluster number too large",  // 398
    "Bad directory buffer size",  // 399
    "Directory entry too long",  // 400
    "Bad update sequence number",  // 401
    "Name mismatch in directory entry",  // 402
    "Information mismatch in directory entry",  // 403
    "Zero reference count",  // 404
    "Too few clusters",  // 405
    "Too many clusters",  // 406
    "Allocated cluster list too long",  // 407
    "Cluster crosslinked or not allocated",  // 408
    "External attribute list wrong length",  // 409
    "Nonresident attribute too short",  // 410
    "File number greater than 4 billion",  // 411
    "Can't find contiguous space to move",  // 412
    "File size mismatch",  // 413
    "Run size mismatch",  // 414
    "Bad file record size",  // 415
    "Gap in multiple runs",  // 416
    "Overlap in multiple runs",  // 417
    "External attribute list in external attribute",  // 418
    "File attributes out of order",  // 419
    "Attribute neither resident nor nonresident",  // 420
    "Wrong run limits",  // 421
    "File table has fewer than 16 entries",  // 422
    "File table has more than 4 billion entries",  // 423
    "Attribute instance number too large",  // 424
    "Partition full, File %lu (%lu)",  // 425
    "The requested FRS entry is unused (free)",  // 426
    "Error in NTFS boot sector",  // 427
    "Error in NTFS partition",  // 428
    "File table backup mismatch",  // 429
    "System files not all in root, File %lu (%lu)",  // 430
    "File's parent does not contain the file, File %lu (%lu)",  // 431
    "File's parent not directory, File %lu (%lu)",  // 432
    "System file records not all marked used, File %lu",  // 433
    "File record marked free, File %lu",  // 434
    "File record marked used, File %lu",  // 435
    "Lost cluster(s), Clusters %lu - %lu",  // 436
    "Volume bitmap overflow bits not set, Cluster %lu",  // 437
    "Bad system file name, File %lu (%lu)",  // 438
    "Directory flag not set, File %lu (%lu)",  // 439
    "Directory flag set for non-directory, File %lu",  // 440
    "Bad boot record position, File %lu (%lu)",  // 441
    "Bad center boot backup position, File %lu (%lu)",  // 442
    "No directory buffer, File %lu",  // 443
    "No directory buffer bitmap, File %lu",  // 444
    "Bad pointer in security descriptor, File %lu (%lu)",  // 445
    "Backup boot record mismatch, File %lu (%lu)",  // 446
    "Bad backup file table size, File %lu (%lu)",  // 447
    "Boot record too short, File %lu (%lu)",  // 448
    "Root not a directory, File %lu (%lu)",  // 449
    "Bad root directory format, File %lu (%lu)",  // 450
    "Index not sorted, File %lu (%lu)",  // 451
    "Bad upcase table size, File %lu (%lu)",  // 452
    "Upcase table incorrect, File %lu (%lu)",  // 453
    "Attributes out of order, File %lu (%lu)",  // 454
    "Bad attribute definition table format, File %lu (%lu)",  // 455
    "Inconsistent sizes in attribute header, File %lu (%lu)",  // 456
    "Volume bitmap wrong size, File %lu (%lu)",  // 457
    "Volume bitmap not contiguous, File %lu (%lu)",  // 458
    "Non-directory lacks data, File %lu",  // 459
    "Directory has non-directory data, File %lu (%lu)",  // 460
    "Missing internal file name, File %lu (%lu)",  // 461
    "Missing standard information, File %lu",  // 462
    "File table bitmap wrong size",  // 463
    "Directory buffer bitmap wrong size, File %lu (%lu)",  // 464
    "Unused directory buffer marked used, File %lu (%lu)",  // 465
    "Used directory buffer marked unused, File %lu (%lu)",  // 466
    "Directory buffer bitmap w/o buffer, File %lu (%lu)",  // 467
    "Index sequence number mismatch, File %lu (%lu)",  // 468
    "File name indexed flag not set, File %lu (%lu)",  // 469
    "Bad system file sequence number, File %lu seq. %lu",  // 470
    "Bad cluster file has nonzero size, File %lu (%lu)",  // 471
    "Bad cluster attribute has wrong size, File %lu (%lu)",  // 472
    "Error in root directory index, File %lu (%lu)",  // 473
    "Log file contains less that 1Mbyte",  // 474
    "Log file contains more that 4Mbytes",  // 475
    "Partition too fragmented to copy or resize",  // 476
    "Index has nonzero length, File %lu (%lu)",  // 477
    "Bad entry in external attribute list, File %lu (%lu)",  // 478
    "System file compressed, File %lu",  // 479
    "The DELETE ALL command failed to delete all partitions on the drive.",  // 480
    "Partition in image file not open.",  // 481
    "Partition not found in image file.",  // 482
    "Image file is invalid or corrupted.",  // 483
    "Image file is read-only.  Attempt to read or write failed.",  // 484
    "Image file contains no partition bitmap.",  // 485
    "Error writing to image file.",  // 486
    "Error compressing or decompressing image file data.",  // 487
    "Buffer too small for partition bitmap.",  // 488
    "Not enough free space to process remaining partitions.",  // 489
    "Image file could not be opened.",  // 490
    "Could not read from image file.",  // 491
    "This version does not support a non-contiguous image file",  // 492
    "The maximum number of removable disks has been exceeded.",  // 493
    "Password invalid or missing.",  // 494
    "Destination Disk is full.",  // 495
    "\n\nWARNING:\n\nThe selected image file contains a partition that was created with a newer version of Stillcopy.\n\nWe recommend upgrading to the latest version to ensure full compatibility with this image file.",  // 496
    "Image File compressed with unknown compression type.  A newer version of this product may be required.",  // 497
    "Error: Not enough free space for image %d\n",  // 498
    "Error: No images selected\n",  // 499
    "Error: No partitions selected\n",  // 500
    "Error: Free space not selected\n",  // 501
    "Error: Partition not found\n",  // 502
    "Error: Free space not found\n",  // 503
    "Error: Free Space is too small\n",  // 504
    "Error: Unknown Command -->%s",  // 505
    "Scripting halted by error.",  // 506
    "Image file not found.\n",  // 507
    "Error: Image file name not specified\n",  // 508
    "Error: One (and only one) partition must be selected\n",  // 509
    "Error: Image file does not contain the image specified\n",  // 510
    "Error: Drive number expected.\n",  // 511
    "Error: Extended must be empty.\n",  // 512
    "Error: Image file, error file, or log file resides on a partition being saved.",  // 513
    "The file \"Resource.dat\" was not found.",  // 514
    "No file name was specified.",  // 515
    "\n\nFile entered cannot be opened or does not exist.\nEnter another file name.",  // 516
    "\n\nFile entered is not a valid image file.\nEnter another file name.",  // 517
    "No partition was selected to process.",  // 518
    "No image file name was entered.",  // 519
    "No free space was selected.",  // 520
    "Attempting to save image to partition that is being saved.",  // 521
    "Operation will result in too many primary partitions on destination drive.",  // 522
    "Invalid pointer passed to function.",  // 523
    "Attempting to copy Boot Manager partition to free space in Extended Partition.",  // 524
    "This operation requires free space or a second partition.",  // 525
    "This operation requires more than one physical disk",  // 526
    "There was no response from the Wavelane server",  // 527
    "Source partition and destination partition are the same.",  // 528
    "The drivers required to use Wavelane have not been installed or were not properly setup.  \n\nRefer to the Stillcopy manual for instructions.",  // 529
    "Invalid IP address entered",  // 530
    "Unexpected Error: Unable to create new Wavelane session",  // 531
    "Session name already exists",  // 532
    "Session name not specified",  // 533
    "Script contains an invalid drive number.",  // 534
    "FAT copies are not identical",  // 535
    "There are invalid entries in the FAT",  // 536
    "File size does not match FAT allocation for file",  // 537
    "An invalid cluster was found in a directory entry",  // 538
    "One or more lost clusters are present",  // 539
    "Too many clusters to allocate at once",  // 540
    "Cluster size is > MAX_CLUST_BYTES",  // 541
    "Not enough free space in partition",  // 542
    "Entry cannot have both VOL and DIR bits set",  // 543
    "Formatted FAT file system too big for partition",  // 544
    "A component of FAT geometry is bad",  // 545
    "OS/2 is incompatible with the requested FAT size",  // 546
    "The size of a cluster cannot change",  // 547
    "An extended attribute allocation error was found. Run OS/2's CHKDSK /f.",  // 548
    "The specified EA index is outside the range of the EA file",  // 549
    "The specified EA index is was allocated, but has been deleted",  // 550
    "A file seek or read was attempted but the FAT is not loaded",  // 551
    "The cluster alignment map is invalid",  // 552
    "Data in the disk is not aligned as expected",  // 553
    "Data was not cleared from clusters that will be marked bad",  // 554
    "Data on the partition is preventing the operation",  // 555
    "The OS/2 Extended Attribute file is corrupt",  // 556
    "The requested partition parameters result in a root directory that is too large.",  // 557
    "The requested FAT partition would have invalid parameters",  // 558
    "There are more root entries in this FAT32 partition than will fit in a FAT16 partition.  Please move some of the files from the root directory into a subdirectory and try again.",  // 559
    "There are already 4 primary partitions",  // 560
    "There may not be enough space to create a primary below the 1024 cylinder boundary",  // 561
    "Partition is too large to fit under 1024 cylinder boundary",  // 562
    "Partition of specified size could not be created.",  // 563
    "Unknown wizard command",  // 564
    "A partition's drive letter is the letter of a network drive.",  // 565
};

// Follows the table by itself: entries 0 to 565 give 566, which is the exclusive upper bound that
// ErrorTextIndex and ErrorText test against. It has to be computed in this file, after the array,
// because the header declares kTexts without a size and sizeof cannot be applied to it there. The
// value is a compile-time constant, so it is in place before any code runs at start-up. The extern
// declaration in the header gives it external linkage; a namespace-level const would otherwise be
// visible in this file only.
const u32 kTextCount = sizeof kTexts / sizeof kTexts[0];

// Each row holds twenty codes and starts with the code of its first entry, so code 127 is the
// eighth entry of row 120 and holds 565. A 0 means the code has no message. Rows must keep their
// twenty entries, since one missing or extra value moves each later code to a neighbour's text.
// More entries than ERROR_CODE_COUNT do not compile, while fewer are silently filled with 0. Two
// codes may share a number: 509 and 2009 both hold 130. Numbers mostly rise with the codes, but
// nothing in the lookup depends on that.
const u32 kIndex[ERROR_CODE_COUNT] = {
    /*    0 */ 0, 0, 1, 2, 3, 0, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*   20 */ 9, 10, 11, 12, 13, 0, 14, 15, 16, 17, 18, 19, 20, 21, 0, 22, 23, 24, 25, 26,
    /*   40 */ 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
    /*   60 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    /*   80 */ 0, 0, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 0, 0, 0, 0, 0, 0, 0,
    /*  100 */ 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87,
    /*  120 */ 88, 89, 90, 91, 92, 93, 94, 565, 95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  140 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 96, 97,
    /*  160 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  180 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  200 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  220 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  240 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  260 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  280 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  300 */ 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 0, 0, 0, 0, 0, 0,
    /*  320 */ 112, 113, 0, 0, 0, 0, 0, 0, 0, 0, 114, 0, 0, 0, 0, 115, 0, 0, 0, 0,
    /*  340 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 116, 117, 118, 118, 119, 120, 0, 0,
    /*  360 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  380 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  400 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  420 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  440 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  460 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  480 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  500 */ 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 0, 0, 0, 0, 0,
    /*  520 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  540 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  560 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  580 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  600 */ 136, 137, 138, 139, 0, 0, 0, 0, 0, 0, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
    /*  620 */ 150, 151, 152, 153, 0, 154, 155, 156, 0, 0, 157, 158, 159, 160, 0, 0, 0, 0, 0, 0,
    /*  640 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  660 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  680 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  700 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 161,
    /*  720 */ 162, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  740 */ 0, 0, 0, 0, 0, 163, 0, 164, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  760 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  780 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  800 */ 165, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  820 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  840 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  860 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  880 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  900 */ 166, 167, 168, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  920 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  940 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178,
    /*  960 */ 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198,
    /*  980 */ 0, 0, 199, 200, 201, 202, 203, 204, 0, 0, 205, 206, 207, 208, 209, 0, 0, 0, 0, 0,
    /* 1000 */ 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229,
    /* 1020 */ 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249,
    /* 1040 */ 250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1060 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1080 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1100 */ 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 0,
    /* 1120 */ 279, 280, 281, 282, 283, 284, 285, 286, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1140 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1160 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1180 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1200 */ 287, 288, 289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 0, 0, 301, 302, 303, 304,
    /* 1220 */ 305, 304, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 0, 0, 0, 0, 0, 0,
    /* 1240 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1260 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1280 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1300 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1320 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1340 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1360 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1380 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1400 */ 318, 319, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337,
    /* 1420 */ 338, 259, 339, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349, 350, 351, 352, 0, 0, 353, 354,
    /* 1440 */ 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 0, 371, 372, 373,
    /* 1460 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1480 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1500 */ 374, 375, 376, 377, 378, 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391, 392, 393,
    /* 1520 */ 394, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413,
    /* 1540 */ 414, 415, 416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 0, 0, 0, 0, 0, 0, 0,
    /* 1560 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1580 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1600 */ 427, 428, 429, 430, 431, 432, 433, 434, 435, 436, 437, 438, 439, 440, 441, 442, 425, 443, 444, 445,
    /* 1620 */ 446, 447, 448, 449, 450, 451, 452, 453, 454, 455, 456, 457, 458, 459, 460, 461, 462, 463, 464, 465,
    /* 1640 */ 466, 467, 468, 469, 470, 471, 472, 473, 474, 475, 476, 477, 478, 479, 0, 0, 0, 0, 0, 0,
    /* 1660 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1680 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1700 */ 0, 480, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1720 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1740 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1760 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1780 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1800 */ 481, 482, 483, 484, 485, 486, 0, 487, 488, 489, 490, 491, 492, 493, 0, 0, 494, 495, 496, 497,
    /* 1820 */ 498, 499, 500, 501, 502, 0, 503, 501, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513, 0, 0,
    /* 1840 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 514, 515, 516, 517, 518, 519, 520, 521, 522, 523, 524,
    /* 1860 */ 525, 526, 527, 528, 529, 530, 531, 532, 533, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1880 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1900 */ 534, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1920 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1940 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1960 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 1980 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2000 */ 0, 535, 536, 537, 538, 539, 540, 541, 542, 130, 0, 543, 544, 545, 546, 547, 548, 549, 550, 551,
    /* 2020 */ 552, 553, 554, 555, 556, 557, 558, 559, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2040 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2060 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2080 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2100 */ 560, 561, 562, 563, 564, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2120 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2140 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2160 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 2180 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

}  // namespace errortable_data
