// The windowed build's rebuild of the disk registry: from the drive layouts.
#include "engine/diskregistry.h"

KXRESULT ntDiskInfoRebuild() { return ntDiskInfoRebuildLive(); }
