#pragma once

// Symbols of the gateway's libraries that programs, codec plug-ins and the core library (of the base
// library's) may use carry VT_API; everything else stays hidden inside libVelmarTolvaneBase.so or
// libVelmarTolvaneCore.so. Defined here, at the lowest layer, so that the Linux layer can export its
// classes too; common/Export.h passes it on.
#define VT_API __attribute__((visibility("default")))
