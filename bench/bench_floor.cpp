// The local floor, a program of its own: list every folder below a root (readdir with d_type) and
// read each one's access ACL (acl_get_file), single-threaded, printing nothing but the count. The
// loop is the C one the project measures local builds against, word for word; bench_subfolder_scan
// runs it as a child process in pairs with vellora-scan, so that neither the benchmark's own
// process nor its allocations are in the floor's time.
//
//   bench_floor ROOT
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>

static long count;

static void walk(char* path, size_t len) {
    acl_t a = acl_get_file(path, ACL_TYPE_ACCESS);
    if (a) acl_free(a);
    count++;
    DIR* d = opendir(path);
    if (!d) return;
    struct dirent* e;
    while ((e = readdir(d))) {
        if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
        size_t n = strlen(e->d_name);
        if (len + n + 2 > 4096) continue;
        path[len] = '/';
        memcpy(path + len + 1, e->d_name, n + 1);
        walk(path, len + 1 + n);
        path[len] = 0;
    }
    closedir(d);
}

int main(int argc, char** argv) {
    static char path[4096];
    strncpy(path, argc > 1 ? argv[1] : ".", sizeof path - 1);
    walk(path, strlen(path));
    printf("%ld\n", count);
    return 0;
}
