// Channel security as the CHAN channel sees it: whether channels are secured,
// the per-channel security state, the key agreement and login run by a
// channel's preparation, and the sealing and opening of packets.
#pragma once

#include <cstddef>
#include <cstdint>

struct CHANNEL;

// Process-wide switch: set when the cryptography module cannot start.
void ChanDisableSecurity();
void ChanEnableSecurity();
bool ChanSecurityDisabled();
// 1 supported, 0 not supported, -1 undetermined.
int ChanSecuritySupported();

// Module start (from ChanInitialize) and end (from the last ChanTerminate).
int ChanSec_Initialize();
void ChanSec_Terminate();

// Bytes of per-channel security state a secured channel carries.
size_t ChanSec_StateSize();
int ChanSec_CreateState(CHANNEL* channel);
void ChanSec_ReleaseState(CHANNEL* channel);

// Run inside a channel's preparation; 95 when the step is not needed.
int ChanSec_NegotiateEncryption(CHANNEL* channel);
int ChanSec_Authenticate(CHANNEL* channel);

// Whether a packet travels sealed on a secured channel (by service and command).
bool ChanSec_IsSealedKind(const void* packet);
int ChanSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** sealed,
                              uint32_t* sealedLength);
int ChanSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, uint32_t received, void* buffer,
                              uint32_t* length);
int ChanSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* keyLength);
