// The crypto module: finding and loading OpenSSL once per process, random
// bytes and one-shot digests.
#include "crypto/crypto.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/debuglog.h"
#include "crypto/msgdigest.h"
#include "crypto/openssl.h"

namespace qvsrv {
namespace crypto {

namespace {

const char kLibrary[] = "libssl.so";
// Lists the loader cache, keeps the path after "=>" and sorts by the number after the second dot,
// highest first. A path ending in libssl.so.3 has the key 3 and one ending in libssl.so.1.1 has
// 1.1, so the former is tried first.
const char kSearch[] =
    "/sbin/ldconfig -p | grep 'x86-64.*libssl\\.so' | sed 's/^\\(.* => \\)\\(.*\\)$/\\2/' | sort -t. -k 3 -n "
    "-r";

struct Module {
    // The flag guards load, which alone writes ready. The lock is held by GetRandomBytes while it
    // fills a buffer.
    std::once_flag once;
    bool ready = false;
    std::recursive_mutex randomLock;
};

Module& module()
{
    // Built on first use, so it is available even to code that runs during static initialisation.
    static Module m;
    return m;
}

void* lookup(void* handle, const char* name)
{
    return dlsym(handle, name);
}

// The versioned libraries the loader cache lists, newest first; the first
// that exports RAND_bytes is taken.
void* searchLibrary()
{
    QVSRV_DEBUG(DBG_DETAIL, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
    FILE* pipe = popen(kSearch, "r");
    if (!pipe)
        return nullptr;
    void* found = nullptr;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, pipe)) {
        // dlopen needs the bare path, so the line end that fgets keeps is cut off.
        line[std::strcspn(line, "\r\n")] = '\0';
        if (!line[0])
            continue;
        QVSRV_DEBUG(DBG_DETAIL, "crypto::Initialize: Checking %s\n", line);
        void* handle = dlopen(line, RTLD_LAZY);
        if (!handle) {
            QVSRV_DEBUG(DBG_DETAIL, "crypto::Initialize: Invalid file\n");
            continue;
        }
        // dlsym on a handle also searches the libraries it depends on, so a function that lives in
        // libcrypto is found through libssl.
        if (dlsym(handle, "RAND_bytes")) {
            QVSRV_DEBUG(DBG_DETAIL, "crypto::Initialize: Found OpenSSL shared library\n");
            found = handle;
        } else {
            QVSRV_DEBUG(DBG_DETAIL, "crypto::Initialize: Incorrect library\n");
            dlclose(handle);
        }
    }
    // Read to the end so the pipeline's programs finish before it is closed.
    while (std::fgets(line, sizeof line, pipe)) {
    }
    pclose(pipe);
    return found;
}

void load()
{
    Module& m = module();
    m.ready = false;
    ProcessSsl() = OpenSsl();

    void* handle = dlopen(kLibrary, RTLD_LAZY);
    if (!handle)
        handle = searchLibrary();
    if (!handle) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
        return;
    }
    // The library stays loaded for the life of the process.
    if (OpenSslLoad(ProcessSsl(), lookup, handle) != 0) {
        // A failed load may have filled part of the table, so it is put back to its empty state.
        ProcessSsl() = OpenSsl();
        return;
    }
    QVSRV_DEBUG(DBG_INFO, "crypto::Initialize: Cryptography module ready\n");
    m.ready = true;
}

bool ready()
{
    return module().ready;
}

}  // namespace

int Initialize()
{
    Module& m = module();
    // Later calls just read the stored outcome, so a failed load is not tried again in this
    // process. Nothing inside load may call Initialize, as entering the same flag again would
    // deadlock.
    std::call_once(m.once, load);
    if (m.ready)
        return 0;
    QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
    return -1;
}

int GetRandomBytes(void* buffer, size_t length)
{
    // This does not load the library itself: Initialize must have succeeded first, and even a
    // request for zero bytes fails without it.
    if (!ready())
        return -1;
    if (length == 0)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::lock_guard<std::recursive_mutex> guard(module().randomLock);
    while (length > 0) {
        // RAND_bytes takes an int, so large requests are split: 0x50000000 bytes become one call
        // for 0x40000000 and one for 0x10000000. If a later call fails, the buffer is partly
        // filled and must not be used.
        int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        if (Ssl().RAND_bytes(out, chunk) != 1)
            return -1;
        out += chunk;
        length -= static_cast<size_t>(chunk);
    }
    return 0;
}

int ComputeDigest(uint32_t algorithm, const void* data, size_t length, void* output, size_t outputSize,
                  const void* key, size_t keyLength)
{
    if (!ready())
        return -1;
    MsgDigest digest(algorithm, key, keyLength);
    int r = digest.Update(data, length);
    // A failed update returns its own code before Finish, so nothing is written to the output.
    if (r != 0)
        return r;
    return digest.Finish(output, outputSize);
}

const char* GetProviderName()
{
    return "openssl";
}

void WipeBytes(void* data, size_t length, uint8_t value)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores when the
    // memory is not read again. A length of 0 writes nothing, as the count is tested before it is
    // lowered.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--)
        *p++ = value;
}

}  // namespace crypto
}  // namespace qvsrv
