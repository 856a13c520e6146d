// The credentials file: "name = value" lines (credfmt, user, password).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/secret.h"
#include "base/textfile.h"
#include "crypto/credentials.h"

using namespace qvsrv;

namespace {

void replaceText(char*& field, const char* value)
{
    // The old text is released first, so a directive that appears twice in the file leaks nothing
    // and the last one counts. The value must not point into the field being replaced.
    FreeSecret(field);
    field = StrDup(value);
}

// A private temporary file beside path, the text written whole and flushed,
// then renamed over path: a link in its place is replaced, never written
// through, and whoever holds the old file open never reads the new text.
// 0 when done; 1 when the temporary file cannot be made, 2 when it cannot be
// written or renamed (it is then removed, the old file stays as it was).
int replaceWhole(const char* path, const std::string& text)
{
    // The temporary name is the target name plus a suffix, which keeps both in one directory and
    // so on one file system, as rename needs. mkostemp replaces the six X characters in place.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return 1;
    // The mode is set before the first byte is written, so the text is not readable by other users
    // at any moment.
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        // One write may take less than was asked. With 100 bytes to go and 60 taken, done becomes
        // 60 and the next pass offers the remaining 40. A return of 0 counts as failure, or the
        // loop could spin without progress.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The calls stand left of && so that they run even after an earlier failure; close in
    // particular must run to release the descriptor. Flushing comes before the rename, so the
    // final name is not given to data that has not reached the disk.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok ? 0 : 2;
}

}  // namespace

int LoadCredentialsFromFile(CREDENTIALS* credentials, const char* path)
{
    if (!credentials || !path)
        return QVSRV_E_INVALID_PARAMETER;
    // The file holds a password: the reader wipes its copy when it goes.
    TextFile file;
    if (!file.Load(path)) {
        QVSRV_DEBUG(DBG_ERROR, "LoadCredentialsFromFile: Can't open %s\n", path);
        return QVSRV_E_FAIL;
    }
    // The file is already open here, so a failed open leaves the caller's record as it was. The
    // record must be cleared or validly filled on entry, because its present type decides what
    // gets freed.
    FreeCredentials(credentials);
    credentials->CredentialType = CREDENTIAL_USER_PASSWORD;

    while (char* line = file.NextLine()) {
        while (std::isspace(static_cast<unsigned char>(*line)))
            ++line;
        char* name = nullptr;
        char* value = nullptr;
        if (*line == '#' || *line == ';' || !SplitDirective(line, &name, &value, '='))
            continue;
        // The format line sets the type of the record and may stand before or after the texts. An
        // unknown format or directive is logged and skipped, and loading goes on.
        if (strcasecmp(name, "credfmt") == 0) {
            if (strcasecmp(value, "plain") == 0)
                credentials->CredentialType = CREDENTIAL_USER_PASSWORD;
            else if (strcasecmp(value, "encoded") == 0)
                credentials->CredentialType = CREDENTIAL_USER_PASSWORD_ENCODED;
            else
                QVSRV_DEBUG(DBG_ERROR, "LoadCredentialsFromFile: Invalid credential format\n");
        } else if (strcasecmp(name, "user") == 0) {
            replaceText(credentials->User.pszUserName, value);
        } else if (strcasecmp(name, "password") == 0) {
            replaceText(credentials->User.pszPassword, value);
        } else {
            QVSRV_DEBUG(DBG_ERROR, "LoadCredentialsFromFile: Invalid directive\n");
        }
    }
    // Both texts are required; with one missing, the other is freed and the record ends up empty.
    if (!credentials->User.pszUserName || !credentials->User.pszPassword) {
        FreeCredentials(credentials);
        return QVSRV_E_INVALID_DATA;
    }
    return QVSRV_OK;
}

int SaveCredentialsToFile(const CREDENTIALS* credentials, const char* path)
{
    if (!credentials || !path)
        return QVSRV_E_INVALID_PARAMETER;
    uint32_t type = credentials->CredentialType;
    // The type is checked before the User member is read, as for other types those bytes of the
    // union hold something else.
    if (type != CREDENTIAL_USER_PASSWORD && type != CREDENTIAL_USER_PASSWORD_ENCODED) {
        QVSRV_DEBUG(DBG_ERROR, "SaveCredentialsToFile: Unsupported credential type\n");
        return QVSRV_E_INVALID_DATA;
    }
    const char* user = credentials->User.pszUserName;
    const char* password = credentials->User.pszPassword;
    if (!user || !password)
        return QVSRV_E_INVALID_DATA;
    char* encodedUser = nullptr;
    char* encodedPassword = nullptr;
    // The file is written with credfmt=encoded, so plain texts are encoded first and type 5 texts
    // go out unchanged. On loading, that line yields type 5 again, and ProcessCredentials then
    // copies the texts without encoding them a second time.
    if (type == CREDENTIAL_USER_PASSWORD) {
        encodedUser = EncodeSecret(user);
        encodedPassword = EncodeSecret(password);
        user = encodedUser ? encodedUser : "";
        password = encodedPassword ? encodedPassword : "";
    }
    std::string text = "# Management processor credentials\ncredfmt=encoded\nuser=";
    text += user;
    text += "\npassword=";
    text += password;
    text += "\n";
    FreeSecret(encodedUser);
    FreeSecret(encodedPassword);

    int result = QVSRV_OK;
    const int written = replaceWhole(path, text);
    if (written == 1) {
        QVSRV_DEBUG(DBG_ERROR, "SaveCredentialsToFile: Can't create %s\n", path);
        result = QVSRV_E_FAIL;
    } else if (written != 0) {
        QVSRV_DEBUG(DBG_ERROR, "SaveCredentialsToFile: Can't write %s\n", path);
        result = QVSRV_E_FAIL;
    } else {
        QVSRV_DEBUG(DBG_INFO, "SaveCredentialsToFile: Saved to %s\n", path);
    }
    SecureZero(&text[0], text.size());
    return result;
}
