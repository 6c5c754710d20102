// Settings of the disk image tasks (DMGMount, DMGUnmount) that tests
// replace: the programs that attach and eject an image, and the folder that
// stands for "/Volumes/". Main thread; set before tasks start.
#pragma once

#include <string>

// The attach and eject programs (null: "/usr/bin/mount", "/usr/bin/umount").
// They are run as "mount -t iso9660,udf,squashfs -o loop,ro,nosuid,nodev --
// IMAGE MOUNTPOINT" and "umount --lazy -- TARGET".
void DiskImage_SetTools(const char* mount, const char* umount);
// The folder of mount points, ending in "/" (null: "/run/tarnex/volumes/"
// as root, else "$XDG_RUNTIME_DIR/tarnex/volumes/").
void DiskImage_SetMountRoot(const char* root);
std::string DiskImage_GetMountRoot();
