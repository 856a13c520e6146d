// CParserException: a syntax error in a query condition.
#include "database/parserexception.h"

CParserException::~CParserException() = default;
