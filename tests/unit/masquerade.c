#define _GNU_SOURCE
#include "masquerade.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/prctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

enum { maxRanges = 64 };

// The ranges where the running executable is mapped.
static int executableRanges(unsigned long ranges[][2])
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0)
        return -1;
    self[length] = '\0';
    FILE *maps = fopen("/proc/self/maps", "re");
    if (!maps)
        return -1;
    char line[8192];
    int count = 0;
    while (count < maxRanges && fgets(line, sizeof line, maps)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char path[4096] = "";
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %4095s", &start, &end, path) >= 2 && strcmp(path, self) == 0) {
            ranges[count][0] = start;
            ranges[count][1] = end;
            ++count;
        }
    }
    fclose(maps);
    return count;
}

// The memory layout the kernel keeps for us, from /proc/self/stat, which
// PR_SET_MM_MAP takes back unchanged apart from the executable.
static int currentLayout(struct prctl_mm_map *layout)
{
    FILE *stat = fopen("/proc/self/stat", "re");
    if (!stat)
        return -1;
    char line[4096];
    const int read = fgets(line, sizeof line, stat) != NULL;
    fclose(stat);
    char *afterName = read ? strrchr(line, ')') : NULL;
    if (!afterName)
        return -1;
    // Fields are numbered from 1; the state after the name is field 3.
    unsigned long fields[53] = {0};
    int field = 3;
    for (char *word = strtok(afterName + 1, " \n"); word && field < 53; word = strtok(NULL, " \n"))
        fields[field++] = strtoul(word, NULL, 10);
    if (field < 52)
        return -1;
    memset(layout, 0, sizeof *layout);
    layout->start_code = fields[26];
    layout->end_code = fields[27];
    layout->start_stack = fields[28];
    layout->start_data = fields[45];
    layout->end_data = fields[46];
    layout->start_brk = fields[47];
    layout->arg_start = fields[48];
    layout->arg_end = fields[49];
    layout->env_start = fields[50];
    layout->env_end = fields[51];
    layout->brk = (unsigned long)sbrk(0);
    return 0;
}

void masqueradeAndWait(const char *file)
{
    unsigned long ranges[maxRanges][2];
    const int count = executableRanges(ranges);
    struct prctl_mm_map layout;
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (count <= 0 || fd < 0 || currentLayout(&layout) != 0) {
        printf("cannot: %s\n", fd < 0 ? strerror(errno) : "cannot read our own layout");
        fflush(stdout);
        return;
    }
    // From here on only this library and the C library are mapped code.
    for (int i = 0; i < count; ++i)
        munmap((void *)ranges[i][0], ranges[i][1] - ranges[i][0]);
    layout.exe_fd = (unsigned)fd;
    if (prctl(PR_SET_MM, PR_SET_MM_MAP, &layout, sizeof layout, 0) != 0) {
        printf("cannot: PR_SET_MM_MAP: %s\n", strerror(errno));
        fflush(stdout);
        _exit(3);
    }
    printf("masqueraded\n");
    fflush(stdout);
    while (getchar() != EOF) { }
    _exit(0);
}
