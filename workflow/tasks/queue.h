// The queue of named tasks that "Queue" runs and that "Aggregate" and
// "Progress" embed as a manual queue they fill themselves.
//
// A queue is a task handler (tag kQueueTaskTag) serving its task: for a
// manual queue that is the owner's task, so the queue's completion is the
// owner's. It runs its actions one after another as sub-tasks of the task
// and stops at the first that fails; "completeActions", "totalActions",
// "progress" and "currentAction" go to the task's status. Main thread.
#pragma once

#include "workflow/tasks/handler.h"

struct QueueStruct;

// (queue, user, the status dictionary about to be set, done, total): may add
// keys to the dictionary.
using QueueProgressCallback = void (*)(QueueStruct* queue, void* user, void* status, int done, int total);

// A queue for the task observing "Queue"/"Start" and "Queue"/"NextTask" from
// itself (not "Task"/"Start"). Release with TaskHandler_Release.
QueueStruct* Queue_CreateManual(Task* task);
// Appends an action (the arguments, when given, are copied).
bool Queue_ActionAdd(QueueStruct* queue, const char* name, void* arguments);
// Drops every action; the counts stay.
bool Queue_ActionRemoveAll(QueueStruct* queue);
// Appends one action per string of the task's "actions" (a text or a list),
// each expanded.
bool Queue_LoadActions(QueueStruct* queue);
// Queues "Queue"/"Start" from the queue (delivered on the next pass).
bool Queue_Start(QueueStruct* queue);
bool Queue_SetProgressCallback(QueueStruct* queue, void* user, QueueProgressCallback callback);
