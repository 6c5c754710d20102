/*
 * Records the life-cycle steps of an object that holds only a fixed id. Start queues a
 * notification with that id as sender, so an observer can match it to EndPoint_GetInstanceId; Stop
 * does not withdraw it. Processing does nothing and leaves no line.
 */
#include "workflow/standin/end-point.h"

#include <string>

#include "core/notify/notification.h"
#include "workflow/standin/record.h"

struct EndPoint {
  std::string id = "EndPointStandin";
};

EndPoint* EndPoint_Create() {
  Standin_Record("EndPoint.Create");
  return new EndPoint;
}

bool EndPoint_Start(EndPoint* end_point) {
  Standin_Record("EndPoint.Start");
  NotificationCenter_FireAfterDelay("NotificationEndPoint", "Disconnected", end_point->id.c_str(), 0, nullptr);
  return true;
}

bool EndPoint_Stop(EndPoint*) {
  Standin_Record("EndPoint.Stop");
  return true;
}

bool EndPoint_Process(EndPoint*) { return true; }

bool EndPoint_AddEndPoint(EndPoint*, const char* url) {
  Standin_Record(std::string("EndPoint.AddEndPoint ") + url);
  return true;
}

// The text belongs to the end point and is valid until EndPoint_Destroy.
const char* EndPoint_GetInstanceId(EndPoint* end_point) { return end_point->id.c_str(); }

void EndPoint_Destroy(EndPoint** end_point) {
  Standin_Record("EndPoint.Destroy");
  delete *end_point;
  *end_point = nullptr;
}
