// The message-code table: message code -> message ID text.
#pragma once

#include <QString>

// The message ID text of a code, or the empty text for a code the table does not hold.
QString messageIdText(int messageCode);
