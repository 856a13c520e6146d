// A datagram socket at /dev/log (in the sandbox): what syslog() sends
// arrives here, one datagram per record.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kivtest {

class SyslogCatcher {
public:
    SyslogCatcher()
    {
        unlink("/dev/log");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind /dev/log: " << std::strerror(errno);
    }
    ~SyslogCatcher()
    {
        close(fd_);
        unlink("/dev/log");
    }
    SyslogCatcher(const SyslogCatcher&) = delete;
    SyslogCatcher& operator=(const SyslogCatcher&) = delete;

    // Every datagram received so far.
    std::vector<std::string> lines()
    {
        char buffer[8192];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            lines_.emplace_back(buffer, static_cast<size_t>(n));
        return lines_;
    }
    // The message of each record of an ident: what follows "IDENT[pid]: ".
    std::vector<std::string> messages(const std::string& ident)
    {
        std::vector<std::string> out;
        const std::string mark = ident + "[";
        for (const std::string& line : lines()) {
            const size_t at = line.find(mark);
            const size_t colon = at == std::string::npos ? at : line.find("]: ", at);
            if (colon != std::string::npos)
                out.push_back(line.substr(colon + 3));
        }
        return out;
    }

    // The message of every record, whatever its ident.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            const size_t colon = line.find("]: ");
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
        }
        return out;
    }

private:
    int fd_ = -1;
    std::vector<std::string> lines_;
};

}  // namespace kivtest
