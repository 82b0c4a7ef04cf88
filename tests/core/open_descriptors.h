#pragma once
// How many descriptors this process has open: a test compares it before and after a call
// to see that the call left none open behind it.
#include <dirent.h>

inline int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}
