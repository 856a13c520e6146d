// The channel driver layer: one device node of the management processor's
// channel driver per handle, one packet per write and per read.
#pragma once

#include <cstdint>

typedef struct DMXCI_HANDLE* HDMXCI;

// Driver-layer status.
enum DmxCiStatus : uint32_t {
    DMXCI_SUCCESS = 0,
    DMXCI_NO_DEVICE = 1,  // no device node was found
    DMXCI_NO_MEMORY = 3,
    DMXCI_NO_CHANNEL = 12,  // every device node is busy
    DMXCI_BUSY = 20,        // the driver is busy
    DMXCI_TIMEOUT = 21,     // nothing to read within the time-out
    DMXCI_ACCESS_DENIED = 24,
    DMXCI_BROKEN = 25,  // the peer closed the channel
    DMXCI_NOT_IMPLEMENTED = 31,
    DMXCI_IO_ERROR = 38,
    DMXCI_INVALID = 39,  // invalid handle or packet size
};

// "/vmfs/devices/char/vmkdriver/qvzem-d0ccb%d", numbers 0 to 23.
extern const char kDmxCiDevicePath[];
const int kDmxCiMaxDevices = 24;
const uint32_t kDmxCiMinPacket = 8;
const uint32_t kDmxCiMaxPacket = 4096;

uint32_t DmxCiInitialize(void* reserved);
void DmxCiTerminate();
uint32_t DmxCiCreate(void* reserved, HDMXCI* handle, uint64_t sendCount, uint64_t sendSize,
                     uint64_t recvCount, uint64_t recvSize, int32_t priority);
uint32_t DmxCiOpen(void* reserved, HDMXCI* handle, uint32_t channelNumber);
uint32_t DmxCiClose(HDMXCI handle);
// Bytes written (0 on failure).
uint32_t DmxCiSend(HDMXCI handle, const void* packet, uint32_t length, uint32_t* status);
// Bytes read (0 on failure); timeoutMs null means no waiting.
uint32_t DmxCiRecv(HDMXCI handle, void* buffer, uint32_t size, uint32_t* status, const uint32_t* timeoutMs);
int32_t DmxCiGetChannelNumber(HDMXCI handle, uint32_t* status);
