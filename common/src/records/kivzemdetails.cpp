/*
 * Builds the default login record: the name is "localzem", the credentials and certificate paths
 * are empty, providertype is 0 and isread is false. clone() goes through the copy constructor and
 * create() through the default one, so only create() comes back to these defaults.
 */
#include "records/kivzemdetails.h"

#include "platform/global.h"

CKIVZemDetails::CKIVZemDetails()
{
    setClassName(QStringLiteral("CKIVZemDetails"));
    setString(QStringLiteral("zemname"), QStringLiteral("localzem"));
    setString(QStringLiteral("passphrase"), QStringLiteral(""));
    setString(QStringLiteral("username"), QStringLiteral(""));
    setString(QStringLiteral("password"), QStringLiteral(""));
    setString(QStringLiteral("certificatepath"), QStringLiteral(""));
    setString(QStringLiteral("privatekeypath"), QStringLiteral(""));
    setString(QStringLiteral("privatekeypassword"), QStringLiteral(""));
    setLongLong(QStringLiteral("providertype"), 0);
    // A new object carries the running build's version, not an empty one.
    setString(QStringLiteral("kivversionDB"), KIV_PRODUCT_VERSION);
    setBool(QStringLiteral("isread"), false);
    init();
}

CKIVZemDetails::~CKIVZemDetails() = default;

CHIntent* CKIVZemDetails::clone() const
{
    return new CKIVZemDetails(*this);
}

CHIntent* CKIVZemDetails::create() const
{
    return new CKIVZemDetails();
}

KIV_REGISTER_HINTENT_CLASS(CKIVZemDetails)
