#pragma once

#include "common/Export.h"

#include <string>
#include <vector>

// The gateway keeps each trusted root for SIP over TLS in a file of its own, "root_cert_*.pem", in its
// certificates folder: the SIP engine loads them and the monitor's certificates dialog manages them.

// Whether a file name is one of those roots.
VT_API bool isRootCertificateName(const std::string& name);

// The full paths ("folder/name") of the regular files in `folder` whose names are roots, sorted by name.
// When the folder cannot be read the list is empty and `error`, when given, says why.
VT_API std::vector<std::string> rootCertificateFiles(const std::string& folder, std::string* error = nullptr);
