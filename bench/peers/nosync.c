// The floor of a durable install: preloaded (LD_PRELOAD) by
// scripts/bench-durability.sh, it makes fsync, fdatasync and syncfs answer
// success without reaching the disk, so the same benchmark row runs as if
// the program never synced. sync(2) is left alone: the rows settle the
// disk with it between iterations.
int fsync(int descriptor) {
  (void)descriptor;
  return 0;
}

int fdatasync(int descriptor) {
  (void)descriptor;
  return 0;
}

int syncfs(int descriptor) {
  (void)descriptor;
  return 0;
}
