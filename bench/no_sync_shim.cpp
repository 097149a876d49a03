// Preloaded into pixmill-convert by bench_durable.sh: every data and folder
// sync returns at once, so the same program shows what the syncs cost.
#include <unistd.h>

extern "C" {
int fdatasync(int) { return 0; }
int fsync(int) { return 0; }
}
