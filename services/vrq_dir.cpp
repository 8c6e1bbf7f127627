/*
 * Tests with stat whether a path exists; null gives 0.
 */
#include <sys/stat.h>

#include "services/vrq.h"

int VRQ::DirIsExists(const char* path) {
    struct stat st {};
    return path && ::stat(path, &st) == 0 ? 1 : 0;
}
