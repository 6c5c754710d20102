// Entry of tarnex.
#include "host/host-entry.h"

int main(int argc, char** argv) { return Host_Main(argc, argv); }
