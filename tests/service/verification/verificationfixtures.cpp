/*
 * Produces the signed and unsigned material that the verification tests feed to the program, by
 * running openssl, sha512sum, gpg, rpmbuild and rpmsign through the shell. A command that fails
 * while material is being made throws, so a test does not go on with half-made input. RSA keys
 * sign hash lists through writeSignatureFile, while a Signer owns a private gpg home in which its
 * keys are made and its packages signed. Paths pass through shellQuote before they enter a
 * command.
 */
#include "verificationfixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace verificationtest {

using kivtest::run;
using kivtest::shellQuote;

namespace {

std::string mustRun(const std::string& command)
{
    const kivtest::CommandResult result = run(command);
    if (result.exitCode != 0)
        throw std::runtime_error("failed (" + std::to_string(result.exitCode) + "): " + command);
    return result.output;
}

}  // namespace

// Both public files are derived from the one private key, so a signature made with it can be
// checked with either form.
RsaKey::RsaKey()
{
    const std::string k = shellQuote(privatePem());
    mustRun("openssl genrsa -out " + k + " 2048 2>/dev/null && openssl rsa -in " + k + " -pubout -out " +
            shellQuote(spki()) + " 2>/dev/null && openssl rsa -in " + k + " -RSAPublicKey_out -out " +
            shellQuote(pkcs1()) + " 2>/dev/null");
}

void writeSignatureFile(const RsaKey& key, const std::string& dataFile, const std::string& signatureFile)
{
    // The explicit length of 11 keeps the embedded zero byte and the three bytes after it; without
    // it the string would end after the seven letters.
    const std::string binary("QVIMAGE\0\x01\x02\x03", 11);
    kivtest::TempDir scratch;
    kivtest::writeFile(scratch.file("binary"), binary);
    // The signed bytes are the binary block followed by at most 32 MiB of the data file. The block
    // is also appended to the signature file, where a verifier can read it back.
    const std::string base64 =
        mustRun("{ cat " + shellQuote(scratch.file("binary")) + "; head -c 33554432 " + shellQuote(dataFile) +
                "; } | openssl dgst -sha512 -sign " + shellQuote(key.privatePem()) + " | openssl base64");
    kivtest::writeFile(signatureFile,
                       "Signature: " + base64 + "\nFingerprint Length: 20\nFingerprint: 00\n" + binary);
}

std::string sha512Line(const std::string& directory, const std::string& name)
{
    // Changing the directory first makes the line carry the relative name as given.
    return mustRun("cd " + shellQuote(directory) + " && sha512sum -- " + shellQuote(name));
}

Signer::Signer() : home_(dir_.file("gnupg"))
{
    mustRun("mkdir -m 700 " + shellQuote(home_));
    // One package, copied for every signature.
    package_ = build("A package for the tests.");
}

std::string Signer::build(const std::string& description)
{
    // The counter gives every build its own tree, so an earlier package is not overwritten.
    const std::string top = dir_.file("rpmbuild" + std::to_string(builds_++));
    mustRun("mkdir -p " + shellQuote(top + "/SPECS"));
    kivtest::writeFile(top + "/SPECS/fixture.spec",
                       "Name: kivfixture\nVersion: 1.0\nRelease: 1\nSummary: fixture\nLicense: none\n"
                       "BuildArch: noarch\n%description\n" +
                           description + "\n%files\n");
    mustRun("rpmbuild --define " + shellQuote("_topdir " + top) + " -bb " +
            shellQuote(top + "/SPECS/fixture.spec") + " > /dev/null 2>&1");
    return top + "/RPMS/noarch/kivfixture-1.0-1.noarch.rpm";
}

Signer::~Signer()
{
    // Uses run and ignores the result, because a destructor must not throw. An agent that gpg
    // started for this home would otherwise outlive it.
    run("GNUPGHOME=" + shellQuote(home_) + " gpgconf --kill gpg-agent > /dev/null 2>&1");
}

std::string Signer::gpg(const std::string& arguments)
{
    return mustRun("GNUPGHOME=" + shellQuote(home_) + " gpg --batch " + arguments + " 2>/dev/null");
}

Signer::Key Signer::makeKey(const std::string& name)
{
    Key key;
    key.uid = name + " <" + name + "@keys.invalid>";
    // The empty passphrase lets later signing run without a prompt.
    gpg("--passphrase '' --quick-gen-key " + shellQuote(key.uid) + " rsa2048 sign never");
    std::istringstream lines(gpg("--with-colons --list-keys " + shellQuote(key.uid)));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pub:", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ':');)
            fields.push_back(cell);
        // The fifth field is the 16-digit key ID, of which the last 8 digits are kept:
        // 0123456789ABCDEF gives 89abcdef.
        std::string id = fields.at(4).substr(8);
        for (char& c : id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%08lx", std::stoul(fields.at(5)));
        key.id = id;
        key.stamp = stamp;
    }
    key.publicFile = dir_.file(key.id + ".asc");
    gpg("--armor --export " + shellQuote(key.uid) + " > " + shellQuote(key.publicFile));
    return key;
}

void Signer::unsignedPackage(const std::string& path, const std::string& description)
{
    // An empty description reuses the package built by the constructor; any other text costs a new
    // build.
    const std::string package = description.empty() ? package_ : build(description);
    mustRun("cp -- " + shellQuote(package) + " " + shellQuote(path));
}

void Signer::signedPackage(const std::string& path, const Key& key, const std::string& description)
{
    // rpmsign changes the file in place, so it works on a copy and package_ stays unsigned.
    unsignedPackage(path, description);
    mustRun("GNUPGHOME=" + shellQuote(home_) + " rpmsign --define '__gpg /usr/bin/gpg' --define " +
            shellQuote("_gpg_name " + key.uid) + " --addsign -- " + shellQuote(path) + " > /dev/null 2>&1");
}

}  // namespace verificationtest
