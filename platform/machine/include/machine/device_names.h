// Names of NT 4.0's disk devices: "\Device\HarddiskN\PartitionM", where
// Partition0 is the whole disk and M from 1 on a partition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace machine {

struct PartitionDevice {
    int disk = 0;
    int number = 0;
};

std::string partition_device_name(int disk, int number);
// Any case; every digit of both numbers counts ("Harddisk12" is disk 12).
// Nothing may follow the partition number.
std::optional<PartitionDevice> parse_partition_device(std::string_view name);

// Case-insensitive equality of ASCII names, as the object manager compares.
bool same_object_name(std::string_view a, std::string_view b);

}  // namespace machine
