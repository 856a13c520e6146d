// Fixtures of the package verification tests: RSA keys and signature files
// made with openssl, OpenPGP keys in a throw-away GNUPGHOME, rpm packages from
// rpmbuild signed with rpmsign.
#pragma once

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace verificationtest {

// An RSA key pair; the public half in both PEM forms.
class RsaKey {
public:
    RsaKey();
    std::string privatePem() const { return dir_.file("key.pem"); }
    std::string spki() const { return dir_.file("spki.pem"); }
    std::string pkcs1() const { return dir_.file("pkcs1.pem"); }

private:
    kivtest::TempDir dir_;
};

// Writes a signature file for the data file: the base64 signature by the
// key over a binary part (marker and a few bytes) and the data's first 32 MiB.
void writeSignatureFile(const RsaKey& key, const std::string& dataFile, const std::string& signatureFile);

// The sha512sum line of a file, named as given, run in the directory.
std::string sha512Line(const std::string& directory, const std::string& name);

// OpenPGP keys in a GNUPGHOME of their own, and the packages they sign.
class Signer {
public:
    Signer();
    ~Signer();  // ends the directory's gpg-agent
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    struct Key {
        std::string uid;
        std::string id;     // eight lower-case hex digits
        std::string stamp;  // its creation stamp, the same
        std::string publicFile;
        std::string package() const { return "gpg-pubkey-" + id + "-" + stamp; }
    };
    // Makes a key (RSA 2048, no passphrase) and exports its public half.
    Key makeKey(const std::string& name);
    // A copy of an unsigned noarch package at the path; with a description,
    // a package built with that text as its description.
    void unsignedPackage(const std::string& path, const std::string& description = "");
    // The same, signed by the key.
    void signedPackage(const std::string& path, const Key& key, const std::string& description = "");

private:
    std::string gpg(const std::string& arguments);
    // rpmbuild of the package with the description, in a tree of its own.
    std::string build(const std::string& description);
    kivtest::TempDir dir_;
    std::string home_;
    std::string package_;
    int builds_ = 0;
};

}  // namespace verificationtest
