#pragma once

// <windows.h> for the few places that call the Windows API, without its min and max macros
// (which break std::min and std::max) and its rarely used parts. Include under _WIN32 only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
