// The hand-over of a prepared run to an elevated worker process, until the
// elevated road exists: the run is not handed over, and it loads its
// workflow in this process after a WARNING that it runs without the rights
// it asked for. Main thread.
#pragma once

struct Task;

// False: the caller runs the workflow itself.
bool ElevatedRun_HandOver(Task* task);
