#pragma once

#include <memory>
#include <string>

// The TLS layer reads its trusted roots from one fixed file name in a folder of its own. The gateway keeps
// one file per root ("root_cert_*.pem") in its certificates folder, so the engine builds a private folder
// at start whose "cafile.pem" holds all of them, and removes it at stop.
class TlsTrustFolder {
public:
    // nullptr when the certificates folder cannot be read or the private folder cannot be written;
    // `error` then says why.
    static std::unique_ptr<TlsTrustFolder> Create(const std::string& caPath, std::string& error);
    ~TlsTrustFolder();

    TlsTrustFolder(const TlsTrustFolder&) = delete;
    TlsTrustFolder& operator=(const TlsTrustFolder&) = delete;

    const std::string& Path() const { return path_; }
    int RootCount() const { return roots_; }

private:
    TlsTrustFolder(std::string path, int roots) : path_(std::move(path)), roots_(roots) {}

    std::string path_;
    int roots_;
};
