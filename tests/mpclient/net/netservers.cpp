#include "netservers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace nettest {

namespace {

int portOf(const std::string& line)
{
    size_t cut = line.find_last_of(": ");
    return cut == std::string::npos ? 0 : std::atoi(line.c_str() + cut + 1);
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& marker)
    : pid_(-1), port_(0)
{
    std::string out = dir_.file("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int r = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        pid_ = -1;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = kivtest::readFile(out);
        size_t at = text.find(marker);
        size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) {
            port_ = portOf(text.substr(at, end - at));
            return;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << argv[0] << " did not announce its port: " << output();
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ServerProcess::output() const
{
    return kivtest::readFile(dir_.file("stdout")) + kivtest::readFile(dir_.file("stderr"));
}

static std::vector<std::string> fixtureArgs(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     kivtest::sourcePath("tests/mpclient/net/httpfixture.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

HttpFixture::HttpFixture(const std::vector<std::string>& options)
    : ServerProcess(fixtureArgs(options), "PORT ")
{
}

static std::vector<std::string> tlsServerArgs(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-www"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

TlsServer::TlsServer(const std::vector<std::string>& options)
    : ServerProcess(tlsServerArgs(options), "ACCEPT ")
{
}

Listener::Listener(bool full) : fd_(-1), filler_(-1), port_(0)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, full ? 0 : 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no listener";
        return;
    }
    port_ = ntohs(address.sin_port);
    if (full) {
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            ADD_FAILURE() << "the filler connection failed";
    }
}

Listener::~Listener()
{
    if (filler_ >= 0)
        close(filler_);
    if (fd_ >= 0)
        close(fd_);
}

const char Pki::kP12Password[] = "kiv-p12";

std::string Pki::make(const std::string& name, const std::string& subject, const std::string& names,
                      const std::string& issuer, std::string* key)
{
    std::string base = dir_.file(name);
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:secp384r1 -nodes -days 2 -subj " +
        kivtest::shellQuote("/CN=" + subject) + " -keyout " + base + ".key -out " + base + ".pem";
    if (!issuer.empty())
        command += " -CA " + dir_.file(issuer) + ".pem -CAkey " + dir_.file(issuer) +
                   ".key -addext basicConstraints=CA:FALSE";
    if (!names.empty())
        command += " -addext subjectAltName=" + names;
    kivtest::CommandResult r = kivtest::run(command + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    *key = base + ".key";
    return base + ".pem";
}

Pki::Pki()
{
    ca = make("ca", "Test CA", "", "", &caKey);
    std::string rogueCaKey;
    make("rogue-ca", "Rogue CA", "", "", &rogueCaKey);
    server = make("server", "localhost", "DNS:localhost,IP:127.0.0.1", "ca", &serverKey);
    nameOnly = make("name", "localhost", "DNS:localhost", "ca", &nameOnlyKey);
    addressOnly = make("address", "127.0.0.1", "IP:127.0.0.1", "ca", &addressOnlyKey);
    wrongHost = make("wrong", "other.example", "DNS:other.example", "ca", &wrongHostKey);
    rogue = make("rogue", "localhost", "DNS:localhost,IP:127.0.0.1", "rogue-ca", &rogueKey);
    client = make("client", "kiv-client", "", "ca", &clientKey);
    clientP12 = dir_.file("client.p12");
    kivtest::CommandResult r =
        kivtest::run("openssl pkcs12 -export -in " + client + " -inkey " + clientKey +
                     " -passout pass:" + kP12Password + " -out " + clientP12 + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    kivtest::writeFile("/etc/bmc-ca.pem", kivtest::readFile(ca));
}

}  // namespace nettest
