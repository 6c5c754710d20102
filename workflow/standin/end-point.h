// The notification end point to the peer process, until it exists: its
// steps are recorded. It never reaches a peer: Start queues
// "NotificationEndPoint"/"Disconnected" (sender EndPoint_GetInstanceId, no
// delay) for the next notification pass, so a worker started without a peer
// ends. Tests fire its other notifications ("Running") themselves.
#pragma once

struct EndPoint;

EndPoint* EndPoint_Create();
bool EndPoint_Start(EndPoint* end_point);
bool EndPoint_Stop(EndPoint* end_point);
bool EndPoint_Process(EndPoint* end_point);
bool EndPoint_AddEndPoint(EndPoint* end_point, const char* url);
const char* EndPoint_GetInstanceId(EndPoint* end_point);
void EndPoint_Destroy(EndPoint** end_point);
