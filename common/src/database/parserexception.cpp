// CParserException: a syntax error in a query condition.
#include "parserexception.h"

CParserException::~CParserException() = default;
