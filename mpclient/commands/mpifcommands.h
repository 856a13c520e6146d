// The library's MPIF commands, each with its request packet and reply buffer.
#pragma once

#include <cstdint>

#include "commands/mpifcommand.h"

namespace MPIF {
namespace CMD {

// Command words.
const uint16_t kBlobCommand = 0x011C;
const uint16_t kLegacyBlobCommand = 0x0108;
const uint16_t kGetOemCommand = 0x0129;
const uint16_t kGetStatusCommand = 0x0002;
const uint16_t kLegacyFlashCommand = 0x0050;
const uint16_t kGetPellixInfoCommand = 0x0124;

// BLOB store operations (0x011C).
class BLOB : public COMMAND {
public:
    static const uint16_t kRequestSize = 4016;
    static const int32_t kReplySize = 4096;
    explicit BLOB(Session* session = nullptr);
    ~BLOB() override;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

// The BLOB list (0x0108).
class LegacyBLOB : public COMMAND {
public:
    static const uint16_t kRequestSize = 80;
    static const int32_t kReplySize = 4096;
    explicit LegacyBLOB(Session* session = nullptr);
    ~LegacyBLOB() override;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

// Repository file transfer (0x0129); never resets the channel by itself.
class GetOEM : public COMMAND {
public:
    static const uint16_t kRequestSize = 152;
    static const int32_t kReplySize = 2088;
    explicit GetOEM(Session* session = nullptr);
    ~GetOEM() override;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

// Firmware version, generation and security state (0x0002).
class GetStatus : public COMMAND {
public:
    static const uint16_t kRequestSize = 8;
    static const int32_t kReplySize = 100;
    explicit GetStatus(Session* session = nullptr);
    ~GetStatus() override;

    uint8_t MinorVersion() const { return Reply()[16]; }
    uint8_t MajorVersion() const { return Reply()[17]; }
    uint32_t DateWord() const;
    uint8_t ControllerKind() const { return Reply()[68]; }
    uint8_t GenerationNumber() const { return Reply()[71]; }
    uint8_t SecurityState() const { return Reply()[72]; }
    // 1 below controller kind 4, 2 for 4, 3 for 5, else the generation number (3 for 0).
    uint32_t Generation() const;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

// The pass-string query (0x0050).
class LegacyFlash : public COMMAND {
public:
    static const uint16_t kRequestSize = 12;
    static const int32_t kReplySize = 189;
    explicit LegacyFlash(Session* session = nullptr);
    ~LegacyFlash() override;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

// The liveness check (0x0124).
class GetPellixInfo : public COMMAND {
public:
    static const uint16_t kRequestSize = 8;
    static const int32_t kReplySize = 24;
    explicit GetPellixInfo(Session* session = nullptr);
    ~GetPellixInfo() override;

private:
    uint8_t request_[kRequestSize];
    uint8_t reply_[kReplySize];
};

}  // namespace CMD
}  // namespace MPIF
