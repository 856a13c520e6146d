// Channel security: the processor's security knowledge, the switch that turns
// security off, the channel credentials and their check, and the hooks the
// CHAN channel calls (per-channel state, key agreement, login, sealing and
// opening of packets). Results are errno numbers like the channel's.
#pragma once

#include <cstddef>
#include <cstdint>

struct CHANNEL;
struct CREDENTIALS;

// Process-wide switch: set when the cryptography module cannot start, or by
// ChanDisableSecurity.
void ChanDisableSecurity();
void ChanEnableSecurity();
bool ChanSecurityDisabled();
// The processor's generation from the status reply's controller kind and
// generation number: 1 below kind 4, 2 for 4, 3 for 5, else the number (3 for 0).
uint32_t ChanGenerationOf(uint8_t controllerKind, uint8_t generationNumber);
// 1 supported, 0 not supported, -1 undetermined.
int ChanSecuritySupported();
// 1 required, 0 optional or not applicable, -1 undetermined.
int ChanSecurityRequired();
// 1 off or not supported, 2 supported and optional, 3 required, 0 undetermined.
int ChanGetSecurityMode();

// The credentials every secured channel logs in with (taking effect at the
// next preparation of a channel).
int ChanUseCredentials(const CREDENTIALS* credentials);
// True when security is off, the processor is of generation 1 to 4, or
// credentials of any type but 0 are held.
bool ChanCredentialsInPlace();
int ChanGetUserPrivileges(uint32_t* privileges);
// 0 accepted or not needed, 13 refused, 95 while security is off.
int ChanVerifyCredentials();
// True when the login of the last secured channel prepared was refused by the
// processor: a whole login reply whose status is not 0. False once a secured
// preparation starts again, and after an exchange that failed otherwise (a
// reply that did not come, or came broken or tampered, refuses nothing).
bool ChanLoginRefused();
int ChanLoadCredentialsFile(CREDENTIALS* credentials, const char* path);
int ChanSaveCredentialsFile(const CREDENTIALS* credentials, const char* path);
void ChanFreeCredentials(CREDENTIALS* credentials);

// Module start (from ChanInitialize) and end (from the last ChanTerminate).
int ChanSec_Initialize();
void ChanSec_Terminate();

// Bytes of per-channel security state a secured channel carries.
size_t ChanSec_StateSize();
int ChanSec_CreateState(CHANNEL* channel);
// Logs the session out, then wipes the state.
void ChanSec_ReleaseState(CHANNEL* channel);

// Run inside a channel's preparation; 95 when the step is not needed.
int ChanSec_NegotiateEncryption(CHANNEL* channel);
int ChanSec_Authenticate(CHANNEL* channel);

// Whether a packet travels sealed on a secured channel (by service and command).
bool ChanSec_IsSealedKind(const void* packet);
int ChanSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** sealed,
                              uint32_t* sealedLength);
// A failed opening closes the channel's driver channel: the two counters are
// then out of step, and the next exchange negotiates afresh.
int ChanSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, uint32_t received, void* buffer,
                              uint32_t* length);
int ChanSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* keyLength);
