#pragma once

// Symbols of the core library that programs and codec plug-ins may use carry VT_API;
// everything else stays hidden inside libVelmarTolvaneCore.so.
#define VT_API __attribute__((visibility("default")))
