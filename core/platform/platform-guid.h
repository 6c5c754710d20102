// New platform UUIDs.
#pragma once

#include <array>
#include <cstdint>

// The 16 bytes of a newly created UUID, in text order.
std::array<uint8_t, 16> Platform_CreateGuid();
