// The notification end point to the peer process, until it exists: its
// steps are recorded. Tests fire its "NotificationEndPoint" notifications
// ("Running", "Disconnected") with EndPoint_GetInstanceId as sender.
#pragma once

struct EndPoint;

EndPoint* EndPoint_Create();
bool EndPoint_Start(EndPoint* end_point);
bool EndPoint_Stop(EndPoint* end_point);
bool EndPoint_Process(EndPoint* end_point);
bool EndPoint_AddEndPoint(EndPoint* end_point, const char* url);
const char* EndPoint_GetInstanceId(EndPoint* end_point);
void EndPoint_Destroy(EndPoint** end_point);
