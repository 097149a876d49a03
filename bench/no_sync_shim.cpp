// Preloaded into pixmill-convert by bench_durable.sh: every data, file-system
// and folder sync returns at once, so the same program shows what the syncs
// cost.
#include <fcntl.h>
#include <unistd.h>

extern "C" {
int fdatasync(int) { return 0; }
int fsync(int) { return 0; }
int syncfs(int) { return 0; }
int sync_file_range(int, off_t, off_t, unsigned int) { return 0; }
}
