// ParseCredentials: the credential switches of a command line.
#include <strings.h>

#include <cstring>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/secret.h"
#include "crypto/credentials.h"

using namespace qvsrv;

namespace {

// What a switch does, apart from how it is spelled; several names in the table below lead to one
// value, and Parser::apply has a case for each.
enum class Switch {
    User,
    Password,
    CertFile,
    KeyFile,
    PfxFile,
    NamedCert,
    KeyPassword,
    SmartCard,
    Token,
    CredFile,
    CredFormat,
    Encoded,
    NoSecurity
};

struct SwitchName {
    const char* name;
    uint32_t flag;  // the flag bit that makes the parser ignore this name, 0 for none
    Switch which;
};

// Names are stored without dashes and compared without regard to case. A name must appear once,
// since the search stops at the first match. Names with flag 0 cannot be turned off by the caller.
const SwitchName kSwitches[] = {
    {"U", PARSE_NO_U_P, Switch::User},
    {"USER", PARSE_NO_USER, Switch::User},
    {"ZEMUSER", 0, Switch::User},
    {"BMCUSER", 0, Switch::User},
    {"P", PARSE_NO_U_P, Switch::Password},
    {"PW", PARSE_NO_PW, Switch::Password},
    {"ZEMPW", 0, Switch::Password},
    {"BMCPW", 0, Switch::Password},
    {"CERT", PARSE_NO_CERT, Switch::CertFile},
    {"CERTFILE", PARSE_NO_CERT, Switch::CertFile},
    {"ZEMCERT", 0, Switch::CertFile},
    {"BMCCERT", 0, Switch::CertFile},
    {"KEY", PARSE_NO_KEY, Switch::KeyFile},
    {"ZEMKEY", 0, Switch::KeyFile},
    {"BMCKEY", 0, Switch::KeyFile},
    {"PFX", PARSE_NO_PFX, Switch::PfxFile},
    {"ZEMPFX", 0, Switch::PfxFile},
    {"BMCPFX", 0, Switch::PfxFile},
    {"NC", PARSE_NO_NC, Switch::NamedCert},
    {"NAMEDCERT", 0, Switch::NamedCert},
    {"KP", PARSE_NO_KP, Switch::KeyPassword},
    {"ZEMKP", 0, Switch::KeyPassword},
    {"BMCKP", 0, Switch::KeyPassword},
    {"CAC", PARSE_NO_CAC, Switch::SmartCard},
    {"SMARTCARD", 0, Switch::SmartCard},
    {"ST", PARSE_NO_ST, Switch::Token},
    {"AUTHTOKEN", 0, Switch::Token},
    {"SESSIONTOKEN", 0, Switch::Token},
    {"C", PARSE_NO_C, Switch::CredFile},
    {"CREDFILE", 0, Switch::CredFile},
    {"ZEMCRED", 0, Switch::CredFile},
    {"BMCCRED", 0, Switch::CredFile},
    {"CREDFMT", 0, Switch::CredFormat},
    {"ZEMCREDFMT", 0, Switch::CredFormat},
    {"BMCCREDFMT", 0, Switch::CredFormat},
    {"ENC", PARSE_NO_ENC, Switch::Encoded},
    {"NOSEC", PARSE_NO_NOSEC, Switch::NoSecurity},
};

// Switches listed here stand alone. A new switch without a value has to be added, or
// ParseCredentials would swallow the argument after it.
bool takesValue(Switch s)
{
    return s != Switch::SmartCard && s != Switch::Encoded && s != Switch::NoSecurity;
}

// Returns the table entry for an argument, or null when it should stay on the command line. One or
// two dashes work for every name, so -U and --user both match, unless PARSE_LONG_ONLY rules out
// the single dash. A lone "-" or "--" leaves no name and is kept as an ordinary argument.
const SwitchName* recognise(const char* argument, uint32_t flags)
{
    const char* name = nullptr;
    if (argument[0] == '-' && argument[1] == '-')
        name = argument + 2;
    else if (argument[0] == '-' && argument[1] && !(flags & PARSE_LONG_ONLY))
        name = argument + 1;
    if (!name || !*name)
        return nullptr;
    for (const SwitchName& s : kSwitches) {
        // A name the caller has switched off is treated like an unknown one, so it remains among
        // the arguments for the caller's own parser.
        if (strcasecmp(name, s.name) == 0)
            return (s.flag & flags) ? nullptr : &s;
    }
    return nullptr;
}

// Hides a value in the process's command line once it has been copied.
void blot(char* text)
{
    // The text is overwritten in place up to its terminator, so it must be writable, and its
    // length stays the same.
    for (char* p = text; *p; ++p)
        *p = 'X';
}

// Collects the switches one at a time into the caller's record. ParseCredentials calls apply for
// each switch in command line order and then validate once at the end, because some conflicts show
// only when the whole set is known.
class Parser {
public:
    Parser(CREDENTIALS* record) : c_(record) {}

    // The type a switch sets; a different type already set is a conflict.
    int setType(uint32_t type)
    {
        // Type 0 means that nothing has been chosen yet. Repeating switches of one kind is fine,
        // but -U followed by --cert asks for type 6 where type 4 is set, and fails. Callers must
        // do this before touching the union, so that they do not read another member's bytes as
        // their own pointers.
        if (c_->CredentialType != CREDENTIAL_DEFAULT && c_->CredentialType != type)
            return QVSRV_E_CONFLICTING_OPTIONS;
        c_->CredentialType = type;
        return QVSRV_OK;
    }
    uint32_t userType() const
    {
        return encoded_ ? CREDENTIAL_USER_PASSWORD_ENCODED : CREDENTIAL_USER_PASSWORD;
    }

    // Makes the position of the format switch irrelevant. For "-U bob -ENC" the type is already 4
    // and is raised to 5 here; for "-ENC -U bob" no type is set yet, and encoded_ makes userType
    // return 5 later. The switch chooses no credential type by itself.
    int useEncodedFormat()
    {
        if (c_->CredentialType == CREDENTIAL_USER_PASSWORD)
            c_->CredentialType = CREDENTIAL_USER_PASSWORD_ENCODED;
        else if (c_->CredentialType == CREDENTIAL_CERTIFICATE)
            c_->Certificate.KeyPasswordFlags |= kKeyPasswordEncoded;
        encoded_ = true;
        return QVSRV_OK;
    }

    int apply(Switch which, char* value)
    {
        int r;
        switch (which) {
            case Switch::User:
            case Switch::Password: {
                if ((r = setType(userType())) != QVSRV_OK)
                    return r;
                char*& field = which == Switch::User ? c_->User.pszUserName : c_->User.pszPassword;
                // A repeated switch replaces the earlier copy. The field is null at first, from
                // the clearing in ParseCredentials.
                FreeSecret(field);
                field = StrDup(value);
                if (which == Switch::User)
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: User name = %s\n", value);
                else
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: User password = (hidden)\n");
                // This comes after the copy and the log line, both of which need the real text.
                blot(value);
                return QVSRV_OK;
            }
            case Switch::CertFile:
            case Switch::KeyFile:
            case Switch::PfxFile:
            case Switch::NamedCert: {
                if ((r = setType(CREDENTIAL_CERTIFICATE)) != QVSRV_OK)
                    return r;
                // These fields point straight into the argument texts, which are neither copied
                // nor blotted. The caller's strings must therefore live as long as the record is
                // in use.
                auto& cert = c_->Certificate;
                if (which == Switch::CertFile) {
                    cert.pszCertificateFile = value;
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Certificate file = %s\n", value);
                } else if (which == Switch::KeyFile) {
                    cert.pszPrivateKeyFile = value;
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Private Key file = %s\n", value);
                } else if (which == Switch::PfxFile) {
                    cert.pszPfxFile = value;
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: PFX file = %s\n", value);
                } else {
                    cert.pszNamedCertificate = value;
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Named certificate = %s\n", value);
                }
                return QVSRV_OK;
            }
            case Switch::KeyPassword: {
                if ((r = setType(CREDENTIAL_CERTIFICATE)) != QVSRV_OK)
                    return r;
                auto& cert = c_->Certificate;
                // The owned bit tells whether there is an earlier copy to release.
                if (cert.KeyPasswordFlags & kKeyPasswordOwned)
                    FreeSecret(cert.pszKeyPassword);
                cert.pszKeyPassword = StrDup(value);
                // The flags are assigned afresh: 0x2 for a plain password, or 0x2 | 0x1 = 0x3 when
                // an encoded format was given before. If the format switch comes later,
                // useEncodedFormat adds the 0x1.
                cert.KeyPasswordFlags = kKeyPasswordOwned | (encoded_ ? kKeyPasswordEncoded : 0);
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Key password = (hidden)\n");
                blot(value);
                return QVSRV_OK;
            }
            case Switch::SmartCard:
                if ((r = setType(CREDENTIAL_SMART_CARD)) != QVSRV_OK)
                    return r;
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Use Smart Card\n");
                return QVSRV_OK;
            case Switch::Token: {
                if ((r = setType(CREDENTIAL_SESSION_TOKEN)) != QVSRV_OK)
                    return r;
                size_t n = std::strlen(value);
                // At most 96 bytes go into the 120-byte array that is cleared just below, so at
                // least 24 zero bytes follow the token and it stays terminated. Clearing also
                // removes the tail of a longer token given earlier.
                if (n > kCredentialTokenMax) {
                    QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Token is too large\n");
                    return QVSRV_E_INVALID_PARAMETER;
                }
                SecureZero(c_->Token, sizeof c_->Token);
                std::memcpy(c_->Token, value, n);
                c_->TokenLength = static_cast<uint32_t>(n);
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Token = (hidden)\n");
                blot(value);
                return QVSRV_OK;
            }
            case Switch::CredFile: {
                uint32_t type = c_->CredentialType;
                // Loading replaces the whole record, so it is allowed just when nothing or a user
                // and password is set; texts from earlier switches are dropped. A user or password
                // switch after it replaces that one text, provided the file's format matches the
                // one in force.
                if (type != CREDENTIAL_DEFAULT && type != CREDENTIAL_USER_PASSWORD &&
                    type != CREDENTIAL_USER_PASSWORD_ENCODED)
                    return QVSRV_E_CONFLICTING_OPTIONS;
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Credential file = %s\n", value);
                r = LoadCredentialsFromFile(c_, value);
                if (r != QVSRV_OK)
                    QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Failed to load credentials\n");
                return r;
            }
            case Switch::CredFormat:
                if (strcasecmp(value, "encoded") == 0) {
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Credential format = %s\n", value);
                    return useEncodedFormat();
                }
                if (strcasecmp(value, "plain") == 0) {
                    QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Credential format = %s\n", value);
                    // Plain is the starting state, so there is nothing to set. It cannot undo an
                    // earlier request for encoded, though encoded after plain is accepted.
                    return encoded_ ? QVSRV_E_CONFLICTING_OPTIONS : QVSRV_OK;
                }
                QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Invalid credential format: %s\n", value);
                return QVSRV_E_INVALID_PARAMETER;
            case Switch::Encoded:
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Credential format = encoded\n");
                return useEncodedFormat();
            case Switch::NoSecurity:
                // This tests for type 0 directly instead of using setType, so even a repeat of the
                // switch is a conflict. Once CREDENTIAL_NONE is set, a later switch that needs
                // another type fails too.
                if (c_->CredentialType != CREDENTIAL_DEFAULT) {
                    QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Conflicting credential types\n");
                    return QVSRV_E_CONFLICTING_OPTIONS;
                }
                c_->CredentialType = CREDENTIAL_NONE;
                QVSRV_DEBUG(DBG_INFO, "ParseCredentials: Credentials disabled\n");
                return QVSRV_OK;
        }
        return QVSRV_E_INVALID_PARAMETER;
    }

    // The certificate switches that cannot go together.
    int validate() const
    {
        // Other types are not checked for completeness here: a user name without a password
        // passes, and ProcessCredentials refuses it later.
        if (c_->CredentialType != CREDENTIAL_CERTIFICATE)
            return QVSRV_OK;
        const auto& cert = c_->Certificate;
        bool conflicting = (cert.pszPfxFile && (cert.pszCertificateFile || cert.pszPrivateKeyFile ||
                                                cert.pszNamedCertificate)) ||
                           (cert.pszNamedCertificate &&
                            (cert.pszCertificateFile || cert.pszPrivateKeyFile || cert.pszPfxFile));
        if (conflicting) {
            QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Conflicting certificate options\n");
            return QVSRV_E_CONFLICTING_OPTIONS;
        }
        // The reverse is let through: a key file without a certificate passes here, and
        // loadCertificate then finds no complete source and returns QVSRV_E_INVALID_PARAMETER.
        if (cert.pszCertificateFile && !cert.pszPrivateKeyFile) {
            QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Private key is required for certificate\n");
            return QVSRV_E_CONFLICTING_OPTIONS;
        }
        return QVSRV_OK;
    }

private:
    CREDENTIALS* c_;
    // Set by a format switch and not reset, so it applies to the user and key-password switches
    // that follow.
    bool encoded_ = false;
};

}  // namespace

int ParseCredentials(CREDENTIALS* credentials, int* argc, char*** argv, uint32_t flags)
{
    if (!credentials || !argc || !argv || !*argv || *argc < 1)
        return QVSRV_E_INVALID_PARAMETER;
    // The record is cleared without being freed, so it must not hold texts or a context of its own
    // on entry.
    SecureZero(credentials, sizeof *credentials);
    int count = *argc;
    char** in = *argv;
    // There is one slot more than there are arguments, so room is left after the last pointer even
    // when no switch is removed.
    char** out = static_cast<char**>(Calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    int kept = 0;
    out[kept++] = in[0];

    Parser parser(credentials);
    int result = QVSRV_OK;
    // For "prog -U bob status", i = 1 matches the switch and takes "bob" as its value, which moves
    // i to 2; the loop goes on at 3 and keeps "status". The result is "prog status" with a count
    // of 2.
    for (int i = 1; i < count && result == QVSRV_OK; ++i) {
        const SwitchName* s = recognise(in[i], flags);
        if (!s) {
            out[kept++] = in[i];
            continue;
        }
        char* value = nullptr;
        if (takesValue(s->which)) {
            if (i + 1 >= count) {
                QVSRV_DEBUG(DBG_ERROR, "ParseCredentials: Missing parameter after %s switch\n", in[i]);
                result = QVSRV_E_MISSING_PARAMETER;
                break;
            }
            // The next argument is taken as the value whatever it looks like, so in "-U -P" the
            // user name is "-P".
            value = in[++i];
        }
        result = parser.apply(s->which, value);
    }
    if (result == QVSRV_OK)
        result = parser.validate();
    // On failure the caller's count and vector stay as they were and the record is emptied. Values
    // that were already copied remain overwritten in the argument texts.
    if (result != QVSRV_OK) {
        FreeCredentials(credentials);
        Free(out);
        return result;
    }
    *argc = kept;
    *argv = out;
    return QVSRV_OK;
}
