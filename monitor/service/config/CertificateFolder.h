#pragma once

#include <string>

namespace monitor {

// The trusted roots in the gateway's certificates folder, as the administrator imports and removes them.

// The file name a root keeps when it is imported: it must begin with this.
inline constexpr const char* kRootCertificatePrefix = "root_cert_";

// Copies the existing file `source`, whose name begins with "root_cert_", into `folder` under the same name,
// replacing a file of that name. The copy is written beside it first and renamed over it, so the folder
// holds the old root or the whole new one, never a part. False, with the folder unchanged, otherwise.
bool importRootCertificate(const std::string& folder, const std::string& source);

// Deletes one certificate file; false when it could not be deleted.
bool removeCertificateFile(const std::string& path);

} // namespace monitor
