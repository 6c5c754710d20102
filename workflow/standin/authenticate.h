// Stand-in for the start-up and tear-down of the authentication layer
// (trust store table and the application trust list), until it is built:
// both calls are recorded so that the host's order can be checked.
#pragma once

// True.
bool Authenticate_Init();
bool Authenticate_Remove();
// Whether Init ran more recently than Remove.
bool AuthenticateStandin_IsInit();
