// Winsock, started once for the program's sockets and lookups (socket_win32.cpp).
#pragma once

// WSAStartup, the first time; false when Winsock cannot be had.
bool WinsockReady();
