#pragma once

// Symbols of the core library that programs and codec plug-ins may use carry VT_API;
// everything else stays hidden inside libVelmarTolvaneCore.so. Defined here, at the lowest layer,
// so that the Linux layer can export its classes too; common/Export.h passes it on.
#define VT_API __attribute__((visibility("default")))
